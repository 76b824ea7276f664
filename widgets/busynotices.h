#pragma once

// Shows the data layer's waits for a database file another program holds:
// the wait cursor while a statement waits, and once the handler is over one
// box saying why it gave up, unless a box has said so already.
void installBusyNotices();
