// Search, quick locate and the selection marks, through the search panel.
#include "tests/registry/registryfixture.h"
#include "widgets/handler.h"
#include "reports/preview.h"
#include "reports/reports.h"
#include "reports/taxchart.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/readfault.h"

#include <QComboBox>
#include <QLineEdit>
#include "widgets/datasetmodel.h"

using regtest::Window;

namespace {
// Inserted out of code order; each condition alone finds a different set.
void fill()
{
    // code, name, contact, mark, trade, type, status, address
    const char* rows[][8] = {
        {"axb", "甲乙", "孙七", "0", "餐饮业", "注册共管户", "非正常户", "中山路8号"},
        {"2010", "O'Brien 饭店", "李四", "0", "住宿业", "注册共管户", "正常户", "解放路2号"},
        {"500", "五百", "赵六", "0", "餐饮业", "临时纯地税户", "非正常户", "中山路5号"},
        {"0100001", "五金店", "张三", "1", "住宿业", "注册共管户", "非正常户", "中山路1号"},
        {"a_b", "下划线", "张三", "0", "住宿业", "临时纯地税户", "非正常户", "解放路3号"},
        {"50%", "百分之五十", "王五", "1", "住宿业", "临时纯地税户", "正常户", "人民路"}};
    // Each row's eight strings become the statement's parameters, bound in column order after the
    // fixed mCode 'U1'.
    for (auto& r : rows) {
        QVariantList values;
        for (const char* v : r)
            values << QString::fromUtf8(v);
        // The mark (index 3) is bound as a number, so tSelected is stored as 0 or 1 rather than as
        // text.
        values[3] = values[3].toInt();
        QVERIFY(execSql("t", "INSERT INTO taxer(mCode, tCode, tName, tContacter, tSelected, tTrade, taxType, "
                             "taxStatus, tRegistAddress) VALUES('U1', ?, ?, ?, ?, ?, ?, ?, ?)",
                        values));
    }
    // The single row of user U2, code 0101, is marked; it must never appear in U1's lists, yet it
    // counts in the table-wide check of clearMarksAcrossUsers.
    regtest::addTaxer("U2", "0101", "他人", "", 1);
}

// U1's six codes in the order the list shows them: "50%" comes before "500" because '%' sorts
// before '0', and "a_b" comes before "axb" because '_' sorts before 'x'.
const QStringList kAllOwn{"0100001", "2010", "50%", "500", "a_b", "axb"};

// Sets "control=value" conditions: the text of an edit, the item of a box.
void enter(SearchPanel& s, const QStringList& conditions)
{
    for (const QString& c : conditions) {
        // The split is at the first '=': the name is what comes before it and the value is
        // everything after it.
        const QString name = c.section(QLatin1Char('='), 0, 0), value = c.section(QLatin1Char('='), 1);
        // A line edit with this name gets the text; any other name must belong to a combo box.
        if (auto* e = s.findChild<QLineEdit*>(name)) {
            e->setText(value);
        } else {
            auto* box = s.findChild<QComboBox*>(name);
            QVERIFY2(box, qPrintable(name));
            // findText returns -1 for an unknown item, so a misspelled value fails the check
            // below.
            box->setCurrentIndex(box->findText(value));
            // The value must be a real item, since item 0 is the empty no-condition item.
            QVERIFY2(box->currentIndex() > 0, qPrintable(c)); // an item after the first
        }
    }
}
} // namespace

class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void conditions_data();
    void conditions();
    void clearConditions();
    void quickLocate_data();
    void quickLocate();
    void quickLocateWaitsForTheLastKey();
    void quickLocateFollowsChangedRows();
    void clearMarksAcrossUsers();
    void failedReadsSaySo_data();
    void failedReadsSaySo();
};

void TestSearch::conditions_data()
{
    QTest::addColumn<QStringList>("conditions"); // "control=value"
    QTest::addColumn<QStringList>("found");      // in code order
    QTest::newRow("nothing: all own rows") << QStringList{} << kAllOwn;
    // each condition alone, on its own field
    QTest::newRow("01 anywhere in the code") << QStringList{"edtTCode=01"} << QStringList{"0100001", "2010"};
    QTest::newRow("name") << QStringList{"edtRegName=五"} << QStringList{"0100001", "50%", "500"};
    QTest::newRow("trade") << QStringList{"cbbTrade=餐饮业"} << QStringList{"500", "axb"};
    QTest::newRow("type") << QStringList{"cbbTaxType=临时纯地税户"} << QStringList{"50%", "500", "a_b"};
    // 正常户 is also part of 非正常户, so only rows whose status is the whole item are found.
    QTest::newRow("status, the whole item") << QStringList{"cbbTaxStatus=正常户"} << QStringList{"2010", "50%"};
    QTest::newRow("contact") << QStringList{"edtContacter=张三"} << QStringList{"0100001", "a_b"};
    QTest::newRow("address") << QStringList{"edtRegAddr=中山"} << QStringList{"0100001", "500", "axb"};
    QTest::newRow("marked") << QStringList{"cbbSelected=选中"} << QStringList{"0100001", "50%"};
    // Unmarked means tSelected is 0: the four rows U1 has not marked.
    QTest::newRow("unmarked") << QStringList{"cbbSelected=未选"} << QStringList{"2010", "500", "a_b", "axb"};
    QTest::newRow("01 and marked") << QStringList{"edtTCode=01", "cbbSelected=选中"} << QStringList{"0100001"};
    // % and _ are pattern wildcards; here they must match only themselves, so "50%" does not find
    // 500 and "a_b" does not find axb.
    QTest::newRow("percent matches itself") << QStringList{"edtTCode=50%"} << QStringList{"50%"};
    QTest::newRow("underscore matches itself") << QStringList{"edtTCode=a_b"} << QStringList{"a_b"};
    // A single quote in the text must find the row and must not break the statement.
    QTest::newRow("quote in a name") << QStringList{"edtRegName=O'Brien"} << QStringList{"2010"};
    // Both texts are trimmed: "0" in the code and 张三 as contact leave only 0100001, since a_b has
    // no 0 in its code.
    QTest::newRow("trimmed text, two conditions") << QStringList{"edtTCode=  0  ", "edtContacter= 张三 "}
                                                  << QStringList{"0100001"};
    QTest::newRow("no match") << QStringList{"edtTCode=zz"} << QStringList{};
}

void TestSearch::conditions()
{
    QFETCH(QStringList, conditions);
    QFETCH(QStringList, found);
    Window w(fill);
    w.search([&](SearchPanel& s) { enter(s, conditions); });
    QCOMPARE(w.codes(), found);
    // No error is logged for any row, including the wildcard and quote cases.
    QVERIFY(w.install->errorLog().isEmpty());
}

void TestSearch::clearConditions()
{
    Window w(fill);
    // With no search run yet, the window already shows all of U1's rows in code order.
    QCOMPARE(w.codes(), kAllOwn); // the list as the window opens: in code order
    // Together these conditions match nothing: 2010 is 住宿业 but it is not marked.
    w.search([](SearchPanel& s) { enter(s, {"edtTCode=2010", "cbbTrade=住宿业", "cbbSelected=选中"}); });
    QCOMPARE(w.codes(), QStringList{});
    // The quick-locate box is filled before clearing to show that clearing the search leaves that
    // box alone.
    w.search().edtQuicktCode->setText("500");
    QTest::mouseClick(w.search().btnClearSearch, Qt::LeftButton);
    QCOMPARE(w.codes(), kAllOwn);
    QCOMPARE(w.search().edtTCode->text(), QString());
    // After clearing, the trade box has no item chosen, while the marks box shows its 随便 item.
    QCOMPARE(w.search().cbbTrade->currentIndex(), -1);
    QCOMPARE(w.search().cbbSelected->currentText(), QStringLiteral("随便"));
    QCOMPARE(w.search().edtQuicktCode->text(), QStringLiteral("500")); // not cleared
}

void TestSearch::quickLocate_data()
{
    QTest::addColumn<QString>("searched"); // code condition of the list searched first
    QTest::addColumn<QString>("start");    // the row the cursor is on before typing
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("current");
    // Locate matches a whole code only: typing "01" matches no code exactly, so the cursor stays
    // on a_b.
    QTest::newRow("whole code") << "" << "2010" << "500" << "500";
    QTest::newRow("other letter case") << "" << "2010" << "AXB" << "axb";
    QTest::newRow("part of a code") << "" << "a_b" << "01" << "a_b";
    // 0101 belongs to U2 and is not in U1's list, so the cursor does not move.
    QTest::newRow("another user's code") << "" << "a_b" << "0101" << "a_b";
    // The search for "00" leaves only 0100001 in the list, so axb cannot be found and the cursor
    // stays where it was.
    QTest::newRow("outside the search result") << "00" << "0100001" << "axb" << "0100001";
}

void TestSearch::quickLocate()
{
    QFETCH(QString, searched);
    QFETCH(QString, start);
    QFETCH(QString, typed);
    QFETCH(QString, current);
    Window w(fill);
    w.search([&](SearchPanel& s) { s.edtTCode->setText(searched); });
    QVERIFY(w.moveTo(start));
    QTest::keyClicks(w.search().edtQuicktCode, typed);
    w.waitForLocate();
    QCOMPARE(w.taxer().asString("tCode"), current);
}

void TestSearch::quickLocateWaitsForTheLastKey()
{
    Window w(fill);
    QLineEdit* box = w.search().edtQuicktCode;
    // "50" alone matches no whole code; the 150 ms pause is shorter than the locate wait, so the
    // timer is still running when "0" is typed and starts again.
    QTest::keyClicks(box, "50");
    QTest::qWait(150);
    QTest::keyClicks(box, "0");
    QElapsedTimer sinceLastKey;
    sinceLastKey.start();
    QVERIFY(w.search().timerLocate.isActive());
    QTRY_COMPARE(w.taxer().asString("tCode"), QStringLiteral("500"));
    // The wait began anew with the last key (a coarse timer may fire up to 5 % early).
    QVERIFY2(sinceLastKey.elapsed() >= 280, qPrintable(QString::number(sinceLastKey.elapsed())));
    // "清除" empties the box and starts no locate
    w.moveTo("a_b");
    // The cursor was first moved to a_b, so any locate that ran after clearing would show up as a
    // move.
    QTest::mouseClick(w.search().btnClearQuickTCode, Qt::LeftButton);
    QCOMPARE(box->text(), QString());
    QVERIFY(!w.search().timerLocate.isActive());
    QCOMPARE(w.taxer().asString("tCode"), QStringLiteral("a_b"));
}

void TestSearch::quickLocateFollowsChangedRows()
{
    Window w(fill);
    QLineEdit* box = w.search().edtQuicktCode;
    auto locate = [&](const QString& code) {
        // setText sends one text change, so one wait is enough, where typing key by key would
        // restart the timer on every key.
        box->setText(code); // one change, as a paste
        w.waitForLocate();
        return w.taxer().asString("tCode");
    };
    QCOMPARE(locate("AXB"), QStringLiteral("axb"));
    // a changed code is found under its new spelling only
    w.taxer().edit();
    // axb becomes Ärger, so the old spelling must no longer be found.
    w.taxer().setValue("tCode", "Ärger");
    w.taxer().post();
    w.moveTo("500");
    // Locating "axb" now finds nothing, so the cursor stays on 500.
    QCOMPARE(locate("axb"), QStringLiteral("500"));
    // Letter case is ignored beyond ASCII too: äRGER finds Ärger.
    QCOMPARE(locate("äRGER"), QStringLiteral("Ärger"));
    // a new row, and a list sorted another way
    w.taxer().append();
    w.taxer().setValue("tCode", "z9");
    w.taxer().post();
    // After a new row is added and the list is sorted by tName, locate must still find rows in
    // their new places.
    w.grid().sortByColumn(w.grid().datasetModel()->modelColumnOf("tName"), false);
    QCOMPARE(locate("Z9"), QStringLiteral("z9"));
    QCOMPARE(locate("0100001"), QStringLiteral("0100001"));
    // recNo equals the row's position in the list as it is shown now, so the cursor follows the
    // new order.
    QCOMPARE(w.taxer().recNo(), w.codes().indexOf("0100001"));
}

void TestSearch::clearMarksAcrossUsers()
{
    Window w(fill);
    // The list is filtered by the marks item at index 2 before the marks are cleared.
    w.search().cbbSelected->setCurrentIndex(2);
    QTest::mouseClick(w.search().btnClearSelected, Qt::LeftButton);
    QCOMPARE(w.codes(), QStringList{});
    // The count covers every user, so U2's marked row 0101 is cleared as well.
    QCOMPARE(regtest::count("SELECT COUNT(*) FROM taxer WHERE tSelected <> 0"), 0);
}

void TestSearch::failedReadsSaySo_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("what"); // what the box says could not be read
    // "action" selects the branch below; "what" is the text the box shows after 无法读取.
    QTest::newRow("search") << "search"
                            << "纳税人列表";
    QTest::newRow("the window's first reads") << "open"
                                              << "纳税人列表";
    QTest::newRow("detail grids") << "details"
                                  << "纳税人的明细";
    QTest::newRow("statistics sheet") << "statistics"
                                      << "统计表的数据";
    QTest::newRow("tax chart") << "chart"
                               << "税收统计图的数据";
}

// A read that fails (the file locked by another program, the server gone)
// says so in one box and shows no figures: no empty list that reads as "no
// taxpayers found", no sheet of zeros, no empty chart.  The error log keeps
// the engine's own words.
void TestSearch::failedReadsSaySo()
{
    QFETCH(QString, action);
    QFETCH(QString, what);
    Window w(fill);
    QCOMPARE(w.codes(), kAllOwn);
    int previews = 0;
    reports::setPreviewHook([&previews](const report::Report&) { ++previews; });
    bool chartOpened = false;
    // The handler records whether the chart window ever shows, and closes it if it does.
    driver::whenShown<TfrmTaxChart>(
        frmTaxChart,
        [&chartOpened](TfrmTaxChart* f) {
            chartOpened = true;
            f->reject();
        },
        600000);
    Msg::clearShown();
    {
        // Reads fail only inside this block; once fault goes out of scope, the checks after the
        // block read normally again.
        ReadFault fault(*w.install);
        if (action == QLatin1String("search")) {
            w.search([](SearchPanel& s) { s.edtTCode->setText(QStringLiteral("0")); });
        } else if (action == QLatin1String("open")) {
            // FormShow repeats the reads the window makes when it first opens.
            runHandler([&w] { w.main->FormShow(); });
        } else if (action == QLatin1String("details")) {
            QVERIFY(w.moveTo(QStringLiteral("500")));
            Window::settle();
        } else if (action == QLatin1String("statistics")) {
            w.main->actStastics->trigger();
        } else {
            w.main->actTaxChart->trigger();
        }
    }
    Window::settle(); // a refresh the action started has run as well
    driver::stopAll();
    reports::setPreviewHook({});
    const QStringList boxes = Msg::shownTexts();
    // Exactly one box must appear; if the check fails, the message lists all the boxes and the
    // error log.
    QVERIFY2(boxes.size() == 1, qPrintable(boxes.join(QStringLiteral(" | ")) + w.install->errorLog()));
    const QString prefix = QStringLiteral("无法读取%1：\r\n").arg(what);
    // The text after the prefix (its line ends with \r\n) must be a reason that ReadFault
    // recognises as its own.
    QVERIFY2(boxes[0].startsWith(prefix) && ReadFault::isReason(boxes[0].mid(prefix.size())), qPrintable(boxes[0]));
    QCOMPARE(previews, 0);
    QVERIFY(!chartOpened);
    // A failed search or first read leaves the list closed rather than empty; the other actions
    // keep the list that was already read.
    if (action == QLatin1String("search") || action == QLatin1String("open"))
        QVERIFY(!w.taxer().isActive());
    else
        QCOMPARE(w.codes(), kAllOwn);
    // When the detail reads fail, all three detail datasets are left closed.
    if (action == QLatin1String("details"))
        for (Dataset* ds : {w.details().qryYingye, w.details().qryAudit, w.details().qryTax})
            QVERIFY(!ds->isActive());
    // The error log keeps a record of the failure in addition to the box.
    QVERIFY(!w.install->errorLog().isEmpty());
}

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
