#pragma once
// The transfer folder and the files beside a package: made only as this
// program's own, refused when it is anything else, and the reason for a
// failed write told in the program's words.
#include <QString>

namespace transfer {

// This account's transfer folder in the data folder dataDir: "tmp-<uid>".
// Several accounts share the package's data folder; each has a folder of its
// own, so what one account's killed transfer left never stands in another's
// way.
QString accountFolder(const QString& dataDir);
// At start-up: removes what a killed transfer of this account left in
// dataDir (its own folder, and the single "tmp" of earlier versions when it
// is this account's), since those files hold data unencrypted.  Another
// account's folder, a link, and a folder another session of this account is
// transferring with stay as they are.
void sweepLeftovers(const QString& dataDir);

// Makes the transfer folder afresh, mode 0700, held for this process until
// removeFolder: a folder left by an interrupted transfer of this account is
// emptied first; a link, a file or another account's folder is refused and
// left alone, so that no data is written through it, and so is a folder that
// another session of this account is transferring with.  False with the
// reason in problem (what stands there and what to do).
bool prepareFolder(const QString& folder, QString* problem);
// Why writing into dir fails, in the program's words ("文件夹…不能写入",
// "…所在的磁盘已满"); empty when no such reason is found.
QString folderProblem(const QString& dir);
// Removes what an interrupted write of packagePath left beside it: files
// named after it with ".arkelle-" and twelve hex digits (once or twice).
void removeLeftovers(const QString& packagePath);

// Removes the folder path and everything in it (and lets go of it when
// prepareFolder made it); true when it is gone.
bool removeFolder(const QString& path);
// bytes random bytes as lower-case hex digits (names of scratch files).
QString randomHex(int bytes);

} // namespace transfer
