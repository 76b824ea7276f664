#pragma once
// The transfer folder and the files beside a package: made only as this
// program's own, refused when it is anything else, and the reason for a
// failed write told in the program's words.
#include <QString>

namespace transfer {

// Makes the transfer folder afresh: a folder left by an interrupted transfer
// is emptied first; a link or anything else that this program did not make
// is refused and left alone, so that no data is written through it.  False
// with the reason in problem.
bool prepareFolder(const QString& folder, QString* problem);
// Why writing into dir fails, in the program's words ("文件夹…不能写入",
// "…所在的磁盘已满"); empty when no such reason is found.
QString folderProblem(const QString& dir);
// Removes what an interrupted write of packagePath left beside it: files
// named after it with ".arkelle-" and twelve hex digits (once or twice).
void removeLeftovers(const QString& packagePath);

// Removes the folder path and everything in it; true when it is gone.
bool removeFolder(const QString& path);
// bytes random bytes as lower-case hex digits (names of scratch files).
QString randomHex(int bytes);

} // namespace transfer
