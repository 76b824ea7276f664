#pragma once
// The options the program answers before it opens any window, so they work
// without a display: --help (-h) and --version (-v).

// Prints the answer and returns the exit status when the command line asks
// for one of them; returns -1 otherwise (the program starts as usual).
int answerCommandLine(int argc, char** argv);
