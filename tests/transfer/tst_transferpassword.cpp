// The transfer password dialog: captions by direction, exact comparison,
// a cancel that returns nothing, a fresh dialog for every call.
#include "widgets/msgbox.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/testinstall.h"
#include "transfer/transferpassword.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

namespace {
// The exact text the dialog must raise when the two entries differ; entries() compares the
// recorded message list against it, so a change in the dialog's wording has to be made here too.
const QString kMismatch = QStringLiteral("两次密码不一样，请重新输入！");
}

// Each test first registers a callback for frmExpImpPassword with driver::whenShown and then calls
// askTransferPassword. That call blocks until the dialog closes, so the checks in the callback run
// while the dialog is on screen.
class TestTransferPassword : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;

private slots:
    // A new TestInstall is built for every test function and every data row, so no typed text or
    // message record carries from one row to the next.
    void init() { m_install = std::make_unique<TestInstall>(false, false); }
    void cleanup()
    {
        // Pending driver callbacks are stopped before the install is released, so a callback still
        // waiting from a failed test cannot fire on a later test's dialog.
        driver::stopAll();
        m_install.reset();
    }

    void captionAndLayout_data();
    void captionAndLayout();
    void entries_data();
    void entries();
    void closeAfterMismatchReturnsNothing();
    void everyCallStartsEmpty();
};

void TestTransferPassword::captionAndLayout_data()
{
    // mode is passed straight to askTransferPassword: 1 must bring up the import caption and 2 the
    // export caption. Nothing else in the layout depends on it.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("caption");
    QTest::newRow("import") << 1 << QStringLiteral("导入密码");
    QTest::newRow("export") << 2 << QStringLiteral("导出密码");
}

void TestTransferPassword::captionAndLayout()
{
    QFETCH(int, mode);
    QFETCH(QString, caption);
    // caption is captured by value because the lambda runs later, while askTransferPassword is
    // blocked inside the dialog.
    driver::whenShown<TfrmExpImpPassword>(frmExpImpPassword, [caption](TfrmExpImpPassword* f) {
        QCOMPARE(f->windowTitle(), caption);
        QCOMPARE(f->size(), QSize(218, 110));
        QCOMPARE(f->edtPassword1->geometry(), QRect(72, 12, 100, 21));
        QCOMPARE(f->edtPassword2->geometry(), QRect(72, 36, 100, 21));
        QCOMPARE(f->edtPassword1->echoMode(), QLineEdit::Password);
        QCOMPARE(f->edtPassword2->echoMode(), QLineEdit::Password);
        QCOMPARE(f->focusWidget(), f->edtPassword1);
        // The buttons sit side by side without covering each other.
        QVERIFY(!f->btnOK->geometry().intersects(f->btnClose->geometry()));
        QCOMPARE(f->btnOK->text(), QStringLiteral("确定"));
        QCOMPARE(f->btnClose->text(), QStringLiteral("关闭"));
        // The dialog is closed rather than confirmed, so askTransferPassword must return false,
        // which the checks after the call rely on.
        driver::click(f, "btnClose");
    });
    // The out-parameter is seeded with a non-empty value to show that a cancel empties it rather
    // than leaving the caller's earlier text.
    QString password = QStringLiteral("stale");
    QVERIFY(!askTransferPassword(mode, password));
    QCOMPARE(password, QString());
    // The global pointer is null again once the dialog is gone, so the next call has to build a
    // new form.
    QVERIFY(!frmExpImpPassword);
}

void TestTransferPassword::entries_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("match");
    QTest::newRow("equal") << "Secret 1"
                           << "Secret 1" << true;
    // Two empty boxes count as a match, because "" equals "" under the plain comparison.
    QTest::newRow("both empty") << ""
                                << "" << true;
    // This row and the next three show that the comparison is exact, with no case folding and no
    // trimming. For example, "secret " against "secret" is refused.
    QTest::newRow("letter case differs") << "secret"
                                         << "Secret" << false;
    QTest::newRow("trailing blank") << "secret "
                                    << "secret" << false;
    QTest::newRow("leading blank") << " secret"
                                   << "secret" << false;
    QTest::newRow("second blank") << "secret"
                                  << "" << false;
    QTest::newRow("chinese, equal") << "密码甲"
                                    << "密码甲" << true;
}

// A match closes with the typed text; a mismatch says so, keeps both boxes
// and puts the focus in the first.
void TestTransferPassword::entries()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, match);
    // [=] copies first, second and match into the lambda, which outlives this stack frame's QFETCH
    // reads only through those copies.
    driver::whenShown<TfrmExpImpPassword>(frmExpImpPassword, [=](TfrmExpImpPassword* f) {
        driver::type(f, "edtPassword1", first);
        driver::type(f, "edtPassword2", second);
        driver::click(f, "btnOK");
        if (match) {
            QVERIFY(!f->isVisible());
            QVERIFY(Msg::shownTexts().isEmpty());
            return;
        }
        QVERIFY(f->isVisible());
        QCOMPARE(Msg::shownTexts(), QStringList{kMismatch});
        QCOMPARE(f->edtPassword1->text(), first);
        QCOMPARE(f->edtPassword2->text(), second);
        QCOMPARE(f->focusWidget(), f->edtPassword1);
        // Corrected, it goes through.
        driver::type(f, "edtPassword2", first);
        driver::click(f, "btnOK");
        QVERIFY(!f->isVisible());
    });
    QString password;
    // Every row uses mode 2 because the direction only changes the caption, not the comparison.
    // The out-parameter must then hold the first box's text.
    QVERIFY(askTransferPassword(2, password));
    QCOMPARE(password, first);
}

void TestTransferPassword::closeAfterMismatchReturnsNothing()
{
    driver::whenShown<TfrmExpImpPassword>(frmExpImpPassword, [](TfrmExpImpPassword* f) {
        driver::type(f, "edtPassword1", "abc");
        driver::type(f, "edtPassword2", "abd");
        driver::click(f, "btnOK");
        // The rejected OK left the same dialog open, so the close click below lands on that
        // instance.
        QVERIFY(f->isVisible());
        driver::click(f, "btnClose");
    });
    QString password;
    QVERIFY(!askTransferPassword(1, password));
    // A close after a refused OK still returns false and an empty password, so neither "abc" nor
    // "abd" reaches the caller.
    QCOMPARE(password, QString());
}

void TestTransferPassword::everyCallStartsEmpty()
{
    driver::whenShown<TfrmExpImpPassword>(frmExpImpPassword, [](TfrmExpImpPassword* f) {
        driver::type(f, "edtPassword1", "abc");
        driver::type(f, "edtPassword2", "abc");
        driver::click(f, "btnOK");
    });
    QString password;
    QVERIFY(askTransferPassword(2, password));
    QCOMPARE(password, QStringLiteral("abc"));
    // On the second call the boxes and passwordText are all empty, so the "abc" from the first
    // call did not survive into the new dialog.
    driver::whenShown<TfrmExpImpPassword>(frmExpImpPassword, [](TfrmExpImpPassword* f) {
        QCOMPARE(f->edtPassword1->text(), QString());
        QCOMPARE(f->edtPassword2->text(), QString());
        QCOMPARE(f->passwordText, QString());
        driver::click(f, "btnClose");
    });
    QVERIFY(!askTransferPassword(2, password));
    // password held "abc" from the first call, and the cancel empties it.
    QCOMPARE(password, QString());
}

QTEST_MAIN(TestTransferPassword)
#include "tst_transferpassword.moc"
