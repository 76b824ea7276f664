#pragma once
// A report's table saved for a spreadsheet: an Excel workbook (.xlsx) or a
// CSV file.  A text cell is kept as the text the report prints, so codes and
// telephone numbers keep their leading zeros and all their digits; counts
// and money are numbers (money with two decimals) the spreadsheet can add.
#include "reports/reportpage.h"

#include <QString>

namespace reports {

// The table on one sheet named sheetName: the headings in bold on the first
// row (kept in view while scrolling), then the rows.
// False with the reason in error when the file cannot be written.
bool writeXlsx(const report::Table& table, const QString& path, const QString& sheetName, QString* error);

// UTF-8 with a byte-order mark (Excel then reads the Chinese), fields
// separated by commas, lines ended by CR LF.  A text that Excel would take
// for a number or a date is written as the formula ="value", which Excel
// shows as the text itself; money is written with two decimals.  A value
// starting with = + - @, a tab or a carriage return gets a leading
// apostrophe: spreadsheets show it as text and evaluate nothing.
bool writeCsv(const report::Table& table, const QString& path, QString* error);

// One CSV field as writeCsv writes it.
QString csvField(const QString& value);

} // namespace reports
