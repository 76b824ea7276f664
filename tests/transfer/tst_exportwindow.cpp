// The export from the main window while a row is being typed: the row is
// saved through its checks before anything is written, so the package holds
// it as typed and nothing is saved after its taxpayer has left; a refused
// row stops the export with nothing written.
#include "widgets/filedialog.h"
#include "tests/registry/registryfixture.h"
#include "tests/transfer/transferkit.h"
#include "transfer/exportpanel.h"

#include <QListWidget>
#include <QToolButton>

using regtest::count;
using regtest::Window;

namespace {

void fill()
{
    tk::addArea("A1", "东区", "U1");
    tk::addTaxer("T01", "U1", 1);
    tk::addTaxer("T02", "U1", 1);
}

QToolButton* button(Window& w, const char* name)
{
    return w.main->findChild<QToolButton*>(QString::fromLatin1(name));
}

} // namespace

class TestExportWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_out;

    QString package() const { return m_out.filePath(QStringLiteral("pkg.zdt")); }
    // asked: whether the password dialog is expected
    void runExport(Window& w, const QStringList& codes, bool asked = true)
    {
        TExportPanel& panel = *w.main->panelExport;
        for (const QString& c : codes)
            panel.lbExport->addItem(c);
        if (asked)
            tk::answerPassword("pw");
        FileDlg::queueFileName(package());
        panel.show();
        QTest::mouseClick(panel.btnExport, Qt::LeftButton);
        Window::settle();
    }

private slots:
    void init()
    {
        FileDlg::setTestMode(true);
        QFile::remove(package());
    }
    void cleanup()
    {
        driver::stopAll();
        FileDlg::setTestMode(false);
    }
    void typedRowsGoIntoThePackage_data();
    void typedRowsGoIntoThePackage();
    void refusedRowStopsTheExport();
};

void TestExportWindow::typedRowsGoIntoThePackage_data()
{
    QTest::addColumn<bool>("payment"); // a new payment typed, else the name changed
    QTest::newRow("new payment of the exported taxpayer") << true;
    QTest::newRow("changed name of the exported taxpayer") << false;
}

void TestExportWindow::typedRowsGoIntoThePackage()
{
    QFETCH(bool, payment);
    Window w(fill);
    QVERIFY(w.moveTo("T01"));
    Window::settle();
    if (payment) {
        QTest::mouseClick(button(w, "btnTaxAdd"), Qt::LeftButton);
        w.details().qryTax->setValue("tDate", "2024-05-06");
        w.details().qryTax->setValue("tTax", 77.5); // typed, not saved
    } else {
        w.taxer().edit();
        w.taxer().setValue("tName", "新名称"); // typed, not saved
    }
    runExport(w, {"T01"});

    QCOMPARE(Msg::shownTexts(),
             QStringList{QStringLiteral("已将1个税户导出到文件%1，这些税户已从本机删除。").arg(package())});
    // Nothing of T01 is left behind, the grid no longer shows it ...
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tCode = 'T01'"), 0);
    QCOMPARE(count("SELECT COUNT(*) FROM tax WHERE tCode = 'T01'"), 0);
    QVERIFY(!w.codes().contains("T01"));
    QCOMPARE(w.codes(), QStringList{"T02"});
    // ... and the package holds it as typed.
    const tk::Outside o = tk::readOutside(package(), "pw");
    QVERIFY(o.ok);
    const QJsonArray taxers = o.recordsets.value("taxer.dat").value("rows").toArray();
    QCOMPARE(taxers.size(), 1);
    if (payment) {
        const QJsonArray taxes = o.recordsets.value("tax.dat").value("rows").toArray();
        QCOMPARE(taxes.size(), 2);
        QCOMPARE(taxes.at(1).toArray().at(3).toDouble(), 77.5);
    } else {
        QVERIFY(QJsonDocument(taxers).toJson().contains("新名称"));
    }
}

void TestExportWindow::refusedRowStopsTheExport()
{
    Window w(fill);
    QVERIFY(w.moveTo("T01"));
    w.taxer().edit();
    w.taxer().setValue("tCode", "T02"); // taken: the save check refuses it
    const QStringList before = tk::taxerRows() + tk::detailRows();
    runExport(w, {"T01"}, false);
    const QStringList shown = Msg::shownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains("T02"), qPrintable(shown.first()));
    QVERIFY(FileDlg::asked().isEmpty()); // stopped before the file was asked for
    QVERIFY(!QFileInfo::exists(package()));
    QCOMPARE(tk::taxerRows() + tk::detailRows(), before);
    QVERIFY(w.taxer().isEditing()); // the input is kept
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("T02"));
}

QTEST_MAIN(TestExportWindow)
#include "tst_exportwindow.moc"
