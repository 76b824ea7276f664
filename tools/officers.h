#pragma once
#include <QString>
#include <QStringList>

// Officers as roles of their own on a server database (tools/security-pg.sql):
// row-level security on the taxpayer tables, the change log, the rights.
// Every routine runs as the schema owner (a role that may create roles) and
// changes all or nothing.
namespace officers {

// The statements of tools/security-pg.sql.
QByteArray script();

// Brings a server database into the model: the script, and a login role for
// every user in manager that has none yet (without a password: it cannot
// sign in until setPassword).  report receives what the administrator must
// do next, one line each.
bool secure(const QString& conninfo, QStringList* report, QString* error = nullptr);

// A new user: a row in manager (code, name) and its role with the password.
bool addUser(const QString& conninfo, const QString& code, const QString& name, const QString& password,
             QString* error = nullptr);

// A new password for the user's role (made when missing).
bool setPassword(const QString& conninfo, const QString& code, const QString& password, QString* error = nullptr);

// The role a user code signs in as, and the workstations' start-up role.
QString roleName(const QString& conninfo, const QString& code, QString* error = nullptr);
QString gateRole(const QString& conninfo, QString* error = nullptr);

} // namespace officers
