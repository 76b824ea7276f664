#pragma once
// What the export and the import of a package both use (transfer/package.cpp).
#include <QString>

namespace transfer {

// Tells the step hook (see setStepHook) that the named step is reached.
void step(const char* name);

// Writes an exception's text to the error log; a log that cannot be written
// does not replace the transfer's own message to the user.
void logExceptionQuietly(const QString& context, const QString& text);

} // namespace transfer
