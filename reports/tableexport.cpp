#include "reports/tableexport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cmath>
#include <xlsxwriter.h>

namespace reports {

namespace {

// Excel turns such a value into a number or a date (370102000001 shows as
// 3.70102E+11, 0531 loses its zero, 2004-03-05 becomes a date).
bool looksNumeric(const QString& v)
{
    static const QRegularExpression re(QStringLiteral("^[\\s0-9+\\-.,:/()%Ee]*[0-9][\\s0-9+\\-.,:/()%Ee]*$"));
    return re.match(v).hasMatch();
}

// A spreadsheet runs a cell starting so as a formula (a tab or carriage
// return in front is dropped before it looks): a taxpayer named "=1+2"
// would show 3, and a crafted name could do worse.
bool startsFormula(const QString& v)
{
    return !v.isEmpty() && QStringView(u"=+-@\t\r").contains(v.front());
}

// A count or an amount as a number; false for a text that is none (left
// as text then, never lost).
bool asNumber(const QString& v, double& out)
{
    bool ok = false;
    out = v.trimmed().toDouble(&ok);
    return ok && std::isfinite(out);
}

QString numberField(const report::Table& table, qsizetype row, qsizetype column, const QString& v)
{
    double x = 0;
    const report::Table::Kind k = table.kind(row, column);
    if (k == report::Table::Kind::Text || !asNumber(v, x))
        return csvField(v);
    return k == report::Table::Kind::Money ? QString::number(x, 'f', 2) : QString::number(x, 'g', 15);
}

} // namespace

QString csvField(const QString& value)
{
    QString v = value;
    // The leading apostrophe keeps such a cell text: shown, never evaluated.
    if (startsFormula(v))
        v.prepend(QLatin1Char('\''));
    else if (!v.isEmpty() && looksNumeric(v))
        v = QStringLiteral("=\"%1\"").arg(v);
    if (v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n')) ||
        v.contains(QLatin1Char('\r')))
        v = QLatin1Char('"') + QString(v).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return v;
}

bool writeCsv(const report::Table& table, const QString& path, QString* error)
{
    QString text;
    auto line = [&text, &table](const QStringList& values, qsizetype row) {
        QStringList fields;
        for (qsizetype c = 0; c < values.size(); ++c)
            fields << (row < 0 ? csvField(values.at(c)) : numberField(table, row, c, values.at(c)));
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    line(table.headings, -1);
    for (qsizetype r = 0; r < table.rows.size(); ++r)
        line(table.rows.at(r), r);
    // Written through a save file: a failed write leaves an older file as it was.
    QSaveFile out(path);
    const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())
        return true;
    if (error)
        *error = out.errorString();
    return false;
}

bool writeXlsx(const report::Table& table, const QString& path, const QString& sheetName, QString* error)
{
    // Written beside the target and moved over it at the end, so a failed
    // save leaves an older file as it was.
    const QFileInfo target(path);
    QString temp;
    {
        QTemporaryFile probe(target.absolutePath() + QStringLiteral("/.corvane-XXXXXX.xlsx"));
        if (!probe.open()) {
            if (error)
                *error = probe.errorString();
            return false;
        }
        temp = probe.fileName();
    }
    const QByteArray native = QFile::encodeName(temp);
    lxw_workbook* wb = workbook_new(native.constData());
    if (!wb) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(temp);
        QFile::remove(temp);
        return false;
    }
    const QByteArray name = sheetName.left(31).toUtf8();
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.constData());
    lxw_format* heading = workbook_add_format(wb);
    format_set_bold(heading);
    format_set_align(heading, LXW_ALIGN_CENTER);
    format_set_border(heading, LXW_BORDER_THIN);
    // "@": the cells stay text when the user edits them in Excel.
    lxw_format* cell = workbook_add_format(wb);
    format_set_num_format(cell, "@");
    format_set_border(cell, LXW_BORDER_THIN);
    lxw_format* number = workbook_add_format(wb); // general: as many decimals as it has
    format_set_border(number, LXW_BORDER_THIN);
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "0.00");
    format_set_border(money, LXW_BORDER_THIN);
    for (qsizetype c = 0; c < table.headings.size(); ++c) {
        // about two millimetres per character of Excel's column width
        const double width = qMax(8.0, table.widthsMm.value(c, 20) / 2.0);
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), width, cell);
        worksheet_write_string(ws, 0, lxw_col_t(c), table.headings.at(c).toUtf8().constData(), heading);
    }
    worksheet_freeze_panes(ws, 1, 0);
    lxw_error rc = LXW_NO_ERROR;
    for (qsizetype r = 0; r < table.rows.size() && rc == LXW_NO_ERROR; ++r) {
        const QStringList& row = table.rows.at(r);
        for (qsizetype c = 0; c < row.size() && rc == LXW_NO_ERROR; ++c) {
            const report::Table::Kind k = table.kind(r, c);
            double x = 0;
            if (k != report::Table::Kind::Text && asNumber(row.at(c), x))
                rc = worksheet_write_number(ws, lxw_row_t(r + 1), lxw_col_t(c), x,
                                            k == report::Table::Kind::Money ? money : number);
            else
                rc = worksheet_write_string(ws, lxw_row_t(r + 1), lxw_col_t(c), row.at(c).toUtf8().constData(),
                                            cell);
        }
    }
    const lxw_error closed = workbook_close(wb);
    if (rc == LXW_NO_ERROR)
        rc = closed;
    if (rc == LXW_NO_ERROR) {
        QFile::remove(path);
        if (QFile::rename(temp, path))
            return true;
        if (error)
            *error = QStringLiteral("cannot replace %1").arg(path);
    } else if (error) {
        *error = QString::fromUtf8(lxw_strerror(rc));
    }
    QFile::remove(temp);
    return false;
}

} // namespace reports
