// A report's table saved for a spreadsheet: what a spreadsheet program would
// run as a formula stays text, codes keep their digits.  The files are read
// back by programs of their own (openpyxl for the workbook, LibreOffice for
// the CSV file where it is installed).
#include "reports/tableexport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The names a crafted or careless entry could carry, and codes.
const QStringList kValues{
    "=1+2", "+86 531 8888", "-5", "@SUM(1+1)", "\t=1+2", "\r=1+2", "=HYPERLINK(\"http://x\",\"看\")",
    "370102000001", "000123", "张三", "a,b", "-", "2004-03-05"};

// A Python that has openpyxl (the system's; a user's own may not).
QString pythonWithOpenpyxl()
{
    for (const QString& python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess p;
        p.start(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return python;
    }
    return {};
}

// Each cell of the first sheet as [value as text, openpyxl's data type],
// row by row; the values as a spreadsheet computed them (data_only).
QJsonArray readWorkbook(const QString& python, const QString& path)
{
    QProcess p;
    p.start(python, {QStringLiteral("-c"), QStringLiteral(R"(
import json, re, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], data_only=True)
ws = wb.worksheets[0]
# A control character in a cell is stored escaped (_x000D_); Excel shows it as such.
def text(v):
    return None if v is None else re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), str(v))
print(json.dumps([[[text(c.value), c.data_type] for c in r] for r in ws.iter_rows()]))
)"),
                     path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

report::Table table()
{
    report::Table t;
    t.headings = {QStringLiteral("纳税人名称")};
    t.widthsMm = {40};
    for (const QString& v : kValues)
        t.rows.append(QStringList{v});
    return t;
}

} // namespace

class TestTableExport : public QObject {
    Q_OBJECT
private slots:
    void csvField_data();
    void csvField();
    void workbookKeepsText();
    void csvOpensAsText();
};

void TestTableExport::csvField_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("field");
    QTest::newRow("formula") << "=1+2" << "'=1+2";
    QTest::newRow("plus") << "+86 531 8888" << "'+86 531 8888";
    QTest::newRow("minus") << "-5" << "'-5";
    QTest::newRow("at") << "@SUM(1+1)" << "'@SUM(1+1)";
    QTest::newRow("tab before") << "\t=1+2" << "'\t=1+2";
    QTest::newRow("carriage return before") << "\r=1+2" << "\"'\r=1+2\"";
    QTest::newRow("quotes and comma") << "=HYPERLINK(\"http://x\",\"看\")"
                                      << "\"'=HYPERLINK(\"\"http://x\"\",\"\"看\"\")\"";
    QTest::newRow("code") << "370102000001" << "\"=\"\"370102000001\"\"\"";
    QTest::newRow("leading zeros") << "000123" << "\"=\"\"000123\"\"\"";
    QTest::newRow("date") << "2004-03-05" << "\"=\"\"2004-03-05\"\"\"";
    QTest::newRow("name") << "张三" << "张三";
    QTest::newRow("comma") << "a,b" << "\"a,b\"";
    QTest::newRow("formula inside") << "张=1+2" << "张=1+2";
    QTest::newRow("empty") << "" << "";
}

void TestTableExport::csvField()
{
    QFETCH(QString, value);
    QFETCH(QString, field);
    QCOMPARE(reports::csvField(value), field);
}

void TestTableExport::workbookKeepsText()
{
    const QString python = pythonWithOpenpyxl();
    if (python.isEmpty())
        QSKIP("no Python with openpyxl");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("列表.xlsx"));
    QString error;
    QVERIFY2(reports::writeXlsx(table(), path, QStringLiteral("纳税人"), &error), qPrintable(error));
    const QJsonArray rows = readWorkbook(python, path);
    QCOMPARE(rows.size(), kValues.size() + 1);
    for (int i = 0; i < kValues.size(); ++i) {
        const QJsonArray cell = rows.at(i + 1).toArray().at(0).toArray();
        QCOMPARE(cell.at(0).toString(), kValues.at(i));
        QCOMPARE(cell.at(1).toString(), QStringLiteral("s"));
    }
}

void TestTableExport::csvOpensAsText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.csv"));
    QString error;
    QVERIFY2(reports::writeCsv(table(), path, &error), qPrintable(error));
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    const QString python = pythonWithOpenpyxl();
    if (soffice.isEmpty() || python.isEmpty())
        QSKIP("no LibreOffice to open the file (csvField's table checks the bytes)");
    // LibreOffice as an officer opens the file: comma separated, UTF-8,
    // formulas evaluated; its computed cells saved as a workbook.
    QProcess lo;
    lo.setWorkingDirectory(dir.path());
    lo.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                       QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:44,34,76,1"),
                       QStringLiteral("--convert-to"), QStringLiteral("xlsx"), QStringLiteral("--outdir"), dir.path(),
                       path});
    QVERIFY(lo.waitForFinished(240000));
    const QJsonArray rows = readWorkbook(python, dir.filePath(QStringLiteral("list.xlsx")));
    QCOMPARE(rows.size(), kValues.size() + 1);
    for (int i = 0; i < kValues.size(); ++i) {
        const QString value = kValues.at(i);
        const QJsonArray cell = rows.at(i + 1).toArray().at(0).toArray();
        // Text, never a number or a computed result; a would-be formula
        // shows with its apostrophe, a code with all its digits.
        QVERIFY2(cell.at(1).toString() == QLatin1String("s"), qPrintable(value));
        const QString shown = cell.at(0).toString();
        if (QStringView(u"=+-@\t\r").contains(value.front()))
            QVERIFY2(shown.startsWith(QLatin1Char('\'')) && shown.contains(value.trimmed()), qPrintable(shown));
        else
            QCOMPARE(shown, value);
    }
}

QTEST_MAIN(TestTableExport)
#include "tst_tableexport.moc"
