#pragma once
// Where the program keeps tax.mdb, myapp.ini, errorlog.txt and tmp.
//
// A portable install keeps them beside the program.  An install from the
// package has a read-only program folder, so its data live in one shared
// folder that the officers' group may write (the build names it; see
// CORVANE_SHARED_DATA_DIR).  The one rule:
//   1. the program folder, when it holds tax.mdb and this account may write it;
//   2. otherwise the shared data folder, when the build names one;
//   3. otherwise the program folder (its missing database is reported there).
// The dll/ libraries always stay beside the program.
#include <QString>

namespace datafolder {

// The shared data folder this build was made for; empty for a portable-only build.
QString sharedFolder();

// The rule above, for a program folder and a shared folder (either may end in '/').
// Returns the chosen folder without a trailing separator.
QString choose(const QString& programDir, const QString& sharedDir);

// The folder of this process: the rule applied to the executable's folder and
// sharedDir (the build's shared folder unless told).  Files made in a shared
// folder are made group-writable, so every officer of the group can go on
// writing them.
QString forThisProgram(const QString& sharedDir = sharedFolder());

// Why this account cannot work with the data in folder, in the program's
// words; empty when it may write the folder and its tax.mdb.  shared: folder
// is the group's shared data folder (the text then names the group and what
// the administrator runs).  A portable folder without its database is left
// to the connect, which reports the missing file.
QString accessProblem(const QString& folder, bool shared);

} // namespace datafolder
