// 修改记录 on a server whose officers sign in as roles of their own: the
// lines an officer reads for his taxpayer after changing it through the main
// window, the administrator's changes, another officer's taxpayer, the cut
// at the newest entries, a read the server refuses, and the keys.
#include "tests/registry/registryfixture.h"
#include "tests/support/dialogdriver.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "registry/changehistory.h"
#include "tools/officers.h"
#include "users/login.h"
#include "widgets/handler.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTimeZone>
#include <QTreeWidget>

namespace {

const QString kPw1 = QStringLiteral("一号口令 1");
const QString kPw2 = QStringLiteral("pw-two");

// One line of the dialog as the officer reads it, the time aside.
QString lineText(const QTreeWidgetItem* item)
{
    QStringList cells;
    for (int c = 1; c < item->columnCount(); ++c)
        cells << item->text(c);
    return cells.join(QLatin1Char('|'));
}

struct Shown {
    QString title;
    QString count;
    QStringList lines; // newest first
    QStringList times;
};

} // namespace

class TestChangeHistory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup() { driver::stopAll(); }
    void lines_data();
    void lines();
    void localTime();
    void newestOnlyWhenMany();
    void refusedReadSaysSo();
    void keysOpenAndClose();

private:
    // Opens the dialog for the taxpayer code through the window's action
    // (the current row moved there first) and reads it; closes it again.
    Shown open(const QString& code, const QString& name = QString());

    std::unique_ptr<TestInstall> m_install;
    std::unique_ptr<PasswordRole> m_scram;
    std::unique_ptr<TfrmMain> m_main;
    QString m_conninfo;
};

void TestChangeHistory::initTestCase()
{
    if (!TestInstall::onServer())
        QSKIP("the change log is kept only on a server (CORVANE_TEST_ENGINE=server)");
    m_install = std::make_unique<TestInstall>(true, true, TestInstall::Engine::Server);
    m_conninfo = m_install->serverConninfo();
    m_scram = std::make_unique<PasswordRole>(QStringLiteral("unused"), QString());
    QStringList todo;
    QString error;
    QVERIFY2(officers::secure(m_conninfo, &todo, &error), qPrintable(error));
    QVERIFY2(officers::addUser(m_conninfo, QStringLiteral("U1"), QStringLiteral("一号"), kPw1, &error),
             qPrintable(error));
    QVERIFY2(officers::addUser(m_conninfo, QStringLiteral("U2"), QStringLiteral("二号"), kPw2, &error),
             qPrintable(error));
    pgengine::Connection admin(m_conninfo);
    const QByteArray officersRole =
        admin.execNative("SELECT corvane_role_prefix() || 'officers'").value(0, 0).toString().toUtf8();
    admin.execNative("GRANT corvane_pw TO " + officersRole);
    // Another officer's taxpayer with a payment, and one of U1's that the
    // administrator made himself.
    admin.execScript("INSERT INTO taxer(mCode, tCode, tName) VALUES ('U2', 'B1', '乙');"
                     "INSERT INTO tax(tCode, tDate, tTax) VALUES ('B1', '2024-01-01', 9);"
                     "INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'H2', '丁');");

    frmDm->DataModuleCreate(); // opened before the database was made the officers'
    QVERIFY(frmDm->officerSignIn());
    {
        TfrmLogin form;
        form.edtCode->setText(QStringLiteral("U1"));
        form.edtPassword->setText(kPw1);
        QVERIFY(form.checkOK());
    }
    UserInfo.UserCode = QStringLiteral("U1");

    m_main = std::make_unique<TfrmMain>();
    frmMain = m_main.get();
    m_main->resize(1000, 700);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    regtest::Window::settle();

    // The officer's own changes, made as the window makes them: a new
    // taxpayer, its phone number and then its ID number changed, a payment
    // typed and deleted again.
    Dataset& taxer = *m_main->taxers->qryTaxer;
    taxer.append();
    taxer.setValue(QStringLiteral("tCode"), QStringLiteral("H1"));
    taxer.setValue(QStringLiteral("tName"), QStringLiteral("甲"));
    taxer.setValue(QStringLiteral("tContactTel"), QStringLiteral("111"));
    QVERIFY(TaxerPanel::saveEdits(taxer));
    for (const auto& [field, value] : {std::pair{"tContactTel", "222"}, std::pair{"tID", "110101199001011234"}}) {
        taxer.edit();
        taxer.setValue(QString::fromLatin1(field), QString::fromLatin1(value));
        QVERIFY(TaxerPanel::saveEdits(taxer));
    }
    regtest::Window::settle();
    Dataset& tax = *m_main->details->qryTax;
    tax.append();
    tax.setValue(QStringLiteral("tDate"), QStringLiteral("2024-03-01"));
    tax.setValue(QStringLiteral("tTax"), 12.5);
    QVERIFY(m_main->details->saveEdits());
    QCOMPARE(tax.recordCount(), 1);
    m_main->details->deleteRows(tax, {0});
    QCOMPARE(tax.recordCount(), 0);
    QCOMPARE(Msg::shownTexts(), QStringList());
}

void TestChangeHistory::cleanupTestCase()
{
    frmMain = nullptr;
    m_main.reset();
    if (!m_install)
        return;
    // The install drops its database and the officers' roles made for it.
    frmDm->disconnect();
    m_install.reset();
    m_scram.reset();
}

Shown TestChangeHistory::open(const QString& code, const QString& name)
{
    Shown shown;
    auto read = [&shown](TfrmChangeHistory* f) {
        shown.title = f->windowTitle();
        shown.count = f->lblCount->text();
        for (int i = 0; i < f->lvHistory->topLevelItemCount(); ++i) {
            shown.lines << lineText(f->lvHistory->topLevelItem(i));
            shown.times << f->lvHistory->topLevelItem(i)->text(0);
        }
        driver::click(f, "btnClose");
    };
    Dataset& taxer = *m_main->taxers->qryTaxer;
    if (taxer.locate(QStringLiteral("tCode"), code, true)) {
        driver::whenShown<TfrmChangeHistory>(frmChangeHistory, read);
        m_main->actHistory->trigger();
    } else {
        // Not in the officer's list: the dialog asked for it all the same.
        driver::whenShown<TfrmChangeHistory>(frmChangeHistory, read);
        const changehistory::Captions captions = changehistory::captionsOf(
            {m_main->taxers->gridTaxer->datasetModel(), m_main->details->gridTax->datasetModel()});
        runHandler([&] { showChangeHistory(m_main.get(), code, name, captions); });
    }
    driver::stopAll();
    return shown;
}

// Each case: the taxpayer opened, how many lines, and one line (newest
// first) as user|part|operation|changes.
void TestChangeHistory::lines_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("payment deleted") << "H1" << 5 << 0 << "U1|缴税情况|删除|税户代码: H1；缴税日期: 2024-03-01；税款总额: 12.5";
    QTest::newRow("payment added") << "H1" << 5 << 1 << "U1|缴税情况|新增|税户代码: H1；缴税日期: 2024-03-01；税款总额: 12.5";
    // taxer's tID is the ID number, no key: it is named like any column.
    QTest::newRow("ID number typed") << "H1" << 5 << 2 << "U1|纳税人|修改|身份证号: （空） → 110101199001011234";
    QTest::newRow("phone changed") << "H1" << 5 << 3 << "U1|纳税人|修改|联系电话: 111 → 222";
    QTest::newRow("new taxpayer") << "H1" << 5 << 4 << "U1|纳税人|新增|选: 0；mCode: U1；税户代码: H1；注册名称: 甲；联系电话: 111";
    QTest::newRow("administrator's change") << "H2" << 1 << 0 << "管理员|纳税人|新增|选: 0；mCode: U1；税户代码: H2；注册名称: 丁";
    QTest::newRow("another officer's taxpayer") << "B1" << 0 << -1 << "";
}

void TestChangeHistory::lines()
{
    QFETCH(QString, code);
    QFETCH(int, count);
    QFETCH(int, line);
    QFETCH(QString, expected);
    Msg::clearShown();
    const Shown shown = open(code, QStringLiteral("乙"));
    QCOMPARE(Msg::shownTexts(), QStringList());
    if (shown.lines.size() != count)
        qWarning() << shown.lines;
    QCOMPARE(shown.lines.size(), count);
    QCOMPARE(shown.count, QStringLiteral("共 %1 条").arg(count));
    if (line >= 0)
        QCOMPARE(shown.lines.at(line), expected);
    if (code == QLatin1String("H1"))
        QCOMPARE(shown.title, QStringLiteral("修改记录 - H1 甲"));
}

// The time is the workstation's local time of the server's moment.
void TestChangeHistory::localTime()
{
    const Shown shown = open(QStringLiteral("H1"));
    QVERIFY(!shown.times.isEmpty());
    pgengine::Connection admin(m_conninfo);
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    const QString expected =
        admin.exec(QStringLiteral("SELECT to_char(at AT TIME ZONE ?, 'YYYY-MM-DD HH24:MI:SS') FROM corvane_log "
                                  "WHERE tcode = 'H1' ORDER BY id DESC LIMIT 1"),
                   {zone})
            .value(0, 0)
            .toString();
    QCOMPARE(shown.times.first(), expected);
}

// Past the newest entries the older ones are left out and the window says so.
void TestChangeHistory::newestOnlyWhenMany()
{
    pgengine::Connection admin(m_conninfo);
    admin.execScript("INSERT INTO taxer(mCode, tCode, tName) VALUES ('U1', 'M1', '多');"
                     "INSERT INTO tax(tCode, tTax) SELECT 'M1', g FROM generate_series(1, 1000) g;");
    TaxerPanel::activeQuery(*m_main->taxers->qryTaxer);
    regtest::Window::settle();
    const Shown shown = open(QStringLiteral("M1"));
    QCOMPARE(shown.lines.size(), changehistory::kMaxEntries);
    QCOMPARE(shown.count, QStringLiteral("共 1000 条，只显示最近 1000 条"));
    QCOMPARE(shown.lines.first(), QStringLiteral("管理员|缴税情况|新增|税户代码: M1；税款总额: 1000"));
    QCOMPARE(shown.lines.last(), QStringLiteral("管理员|缴税情况|新增|税户代码: M1；税款总额: 1"));
}

// A read the server refuses is said in a box and no window opens.
void TestChangeHistory::refusedReadSaysSo()
{
    pgengine::Connection admin(m_conninfo);
    const QByteArray officersRole =
        admin.execNative("SELECT corvane_role_prefix() || 'officers'").value(0, 0).toString().toUtf8();
    admin.execNative("REVOKE SELECT ON corvane_log FROM " + officersRole);
    Msg::clearShown();
    bool opened = false;
    driver::whenShown<TfrmChangeHistory>(frmChangeHistory, [&opened](TfrmChangeHistory* f) {
        opened = true;
        f->reject();
    }, 2000);
    QVERIFY(m_main->taxers->qryTaxer->locate(QStringLiteral("tCode"), QStringLiteral("H1"), true));
    m_main->actHistory->trigger();
    driver::stopAll();
    admin.execNative("GRANT SELECT ON corvane_log TO " + officersRole);
    QVERIFY(!opened);
    const QStringList boxes = Msg::shownTexts();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith(QStringLiteral("无法读取修改记录：\r\n")), qPrintable(boxes.first()));
    QVERIFY(boxes.first().size() > QStringLiteral("无法读取修改记录：\r\n").size());
    QVERIFY(m_install->errorLog().contains(QStringLiteral("corvane_log")));
}

// Ctrl+H on the taxpayer grid opens the current taxpayer's history, the
// popup menu holds the item with its key; Esc closes the window.
void TestChangeHistory::keysOpenAndClose()
{
    QVERIFY(m_main->PopupMenu1->actions().contains(m_main->actHistory));
    QCOMPARE(m_main->actHistory->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
    QVERIFY(m_main->taxers->qryTaxer->locate(QStringLiteral("tCode"), QStringLiteral("H1"), true));
    m_main->activateWindow();
    m_main->taxers->gridTaxer->setFocus();
    QTRY_VERIFY(m_main->taxers->gridTaxer->hasFocus());
    QString title;
    QString focus;
    bool closed = false;
    driver::whenShown<TfrmChangeHistory>(frmChangeHistory, [&](TfrmChangeHistory* f) {
        title = f->windowTitle();
        // The list has the keys as the window comes up.
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == f);
        focus = QApplication::focusWidget()->accessibleName();
        QTest::keyClick(f->lvHistory, Qt::Key_Escape);
        closed = !f->isVisible();
    });
    QTest::keyClick(m_main->taxers->gridTaxer, Qt::Key_H, Qt::ControlModifier);
    QTRY_VERIFY(!title.isEmpty());
    driver::stopAll();
    QCOMPARE(title, QStringLiteral("修改记录 - H1 甲"));
    QCOMPARE(focus, QStringLiteral("修改记录"));
    QVERIFY(closed);
}

QTEST_MAIN(TestChangeHistory)
#include "tst_changehistory.moc"
