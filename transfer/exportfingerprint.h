#pragma once
// What an export remembers of each taxpayer it wrote into the package, so it
// deletes only taxpayers still exactly as written.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class Dataset;

namespace transfer {

// Codes compare ignoring letter case, as the code columns do.
QString codeKey(const QString& code);

// One taxpayer's rows as read: the taxpayer row and its detail rows, each
// row's values in a byte form of their own.
struct TaxerRows {
    QString code; // as the taxpayer row (or else a detail row) spells it
    bool hasTaxer = false;
    QList<QByteArray> rows;
};

// Adds the rows of one of the package's entries (0: the taxpayers) to their
// taxpayers, every value exactly as read but the selection mark.
void addRows(QHash<QString, TaxerRows>& out, const Dataset& ds, int entry);

// A taxpayer's rows as one digest, whatever order the engine gave them in.
QByteArray digestOf(TaxerRows& t);

} // namespace transfer
