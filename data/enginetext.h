#pragma once
// The engine's failures as the user reads them.  The database engine reports
// in English; the boxes and failure messages show a short Chinese text, and
// the error log keeps the engine's own words beside it.
#include <QString>

// The Chinese text for an engine failure: code is the engine's (extended)
// result code, message its own text.  A CHECK constraint gives just its name,
// which is already a sentence.  Failures without a text of their own give
// the engine's message unchanged.
QString engineText(int code, const QString& message);

// The same for the database server: state is the five-character SQLSTATE
// ("23505"), message the server's own text, subject what the failure is
// about (the rule's name for a CHECK, "table.column" otherwise).
QString engineText(const QString& state, const QString& message, const QString& subject);

// A value that is no number for a number column: "税款总额必须是数字", named by
// the column's caption where the window shows one, else "table.column".
// wholeNumber: the column holds whole numbers only ("…必须是整数").
QString notNumberText(const QString& table, const QString& column, bool wholeNumber);

// A detail row refused because its taxpayer is gone: another officer deleted
// it or changed its code while this window still showed it.
QString staleTaxerText();
