#pragma once
#include <QStringList>

// corvane-mkdb's backup commands (the arguments after the program's name):
//   --backup DIR [FILE]           a checked copy of DIR/tax.mdb (into DIR/backup
//                                 when FILE is not given)
//   --list-backups DIR            the copies in DIR/backup, newest first
//   --restore DIR BACKUP          BACKUP in place of DIR/tax.mdb, after a copy
//                                 of the current one; refused while Corvane runs
//   --server CONNINFO --backup FILE   pg_dump -Fc of the server database
// Returns the exit status, or -1 when args hold none of these commands.
int backupCommand(const QStringList& args);
