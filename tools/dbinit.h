#pragma once
#include <QByteArray>
#include <QString>

// Creating the first files of an installation.  Used by the install tool and
// by the tests; the program itself never creates its database.
namespace dbinit {

// Creates an empty tax.mdb with the seven tables at path.  Refuses when a file
// is already there.  The file appears whole or not at all.
bool createDatabase(const QString& path, QString* error = nullptr);

// Brings the tax.mdb at path up to what this version carries (the detail
// rows' guard), in one transaction; the rows stay as they are.  Refuses a
// file that is not a Corvane database.
bool upgradeDatabase(const QString& path, QString* error = nullptr);

// Creates the seven tables in the PostgreSQL database conninfo names (a libpq
// connection string or service name), all or nothing.  Refuses a conninfo
// that carries a password, a database that holds any object of its own
// already (named in the message), and one whose locale folds letters beyond
// ASCII (the message gives the command for a fit one).
bool createServerDatabase(const QString& conninfo, QString* error = nullptr);

// Moves an existing server database (from) into a new one that
// createServerDatabase would accept: the tables made and every row copied in
// one transaction, the auto-numbers going on as before; from is only read.
// Refuses, moving nothing, when a code names its row only by folding letters
// beyond ASCII (the list is in the message).
bool moveServerDatabase(const QString& from, const QString& conninfo, QString* error = nullptr);

// Copies every row of the database file at path into the server database
// (which must have just been created), keeping the detail rows' numbers.
bool copyToServer(const QString& path, const QString& conninfo, QString* error = nullptr);

// Names the server in the settings file at iniPath ([Server] Connection=).
bool writeServerSettings(const QString& iniPath, const QString& conninfo, QString* error = nullptr);

// The shipped settings file: first dictionary lists and the report keys.
QByteArray defaultSettings();

// Writes the shipped settings file to path (replacing what is there).
bool writeDefaultSettings(const QString& path, QString* error = nullptr);

} // namespace dbinit
