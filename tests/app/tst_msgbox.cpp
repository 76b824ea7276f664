/*
 * Tests the Msg message-box wrapper and the confirmBox, infoBox and errorBox helpers built on it.
 * In test mode Msg::show shows nothing: it records each box's icon, caption, text and buttons for
 * shown() and shownTexts(), and answers with the values given to queueAnswer, in the order they
 * were queued. With the queue empty, it returns the default button, or else one of the offered
 * buttons picked by a fixed ranking. init turns test mode on and clears the record before each
 * test, and cleanupTestCase turns it off at the end. One test turns it off to show a real box and
 * answers it by clicking a button.
 */
#include "data/common.h"
#include "widgets/msgbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QtTest>
#include <algorithm>

class TestMsgBox : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void recordsAndAnswersFromQueue();
    void unqueuedAnswer_data();
    void unqueuedAnswer();
    void confirmBoxAnswers_data();
    void confirmBoxAnswers();
    void infoBoxLook();
    void errorBoxLook();
    void realBoxAnswersByItsButtons_data();
    void realBoxAnswersByItsButtons();
};

void TestMsgBox::init()
{
    // Set before every test so each one starts in test mode, whatever an earlier test changed;
    // clearing the record keeps an earlier test's boxes out of shown().
    Msg::setTestMode(true);
    Msg::clearShown();
}

void TestMsgBox::cleanupTestCase()
{
    // Runs once after all tests, so test mode does not outlast this test object.
    Msg::setTestMode(false);
}

void TestMsgBox::recordsAndAnswersFromQueue()
{
    QVERIFY(Msg::testMode());
    // Queued answers are used in order: the first box gets No, the second Cancel.
    Msg::queueAnswer(QMessageBox::No);
    Msg::queueAnswer(QMessageBox::Cancel);
    const auto buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QCOMPARE(Msg::show(QMessageBox::Warning, QStringLiteral("标题"), QStringLiteral("第一"), buttons),
             QMessageBox::No);
    // The queued Cancel beats the default Yes passed here, so a queued answer takes precedence
    // over the default button.
    QCOMPARE(Msg::show(QMessageBox::Warning, QStringLiteral("标题"), QStringLiteral("第二"), buttons,
                       QMessageBox::Yes),
             QMessageBox::Cancel);

    // Every box is recorded, including those answered from the queue.
    QCOMPARE(Msg::shown().size(), 2);
    const Msg::Shown& first = Msg::shown().at(0);
    QCOMPARE(first.icon, QMessageBox::Warning);
    QCOMPARE(first.caption, QStringLiteral("标题"));
    QCOMPARE(first.text, QStringLiteral("第一"));
    QCOMPARE(first.buttons, buttons);
    QCOMPARE(Msg::shownTexts(), (QStringList{QStringLiteral("第一"), QStringLiteral("第二")}));

    // clearShown empties the record that init also clears.
    Msg::clearShown();
    QVERIFY(Msg::shown().isEmpty());
}

void TestMsgBox::unqueuedAnswer_data()
{
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    // With nothing queued, a default button is the answer; NoButton as the default means there is
    // none, so an offered button is picked instead.
    QTest::newRow("default button") << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::No
                                    << QMessageBox::No;
    QTest::newRow("first of Yes/No") << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::NoButton
                                     << QMessageBox::Yes;
    // Ok is chosen over Cancel even though Cancel is written first: the flags carry no order, so
    // the ranking inside show decides.
    QTest::newRow("first of OK/Cancel")
        << (QMessageBox::Cancel | QMessageBox::Ok) << QMessageBox::NoButton << QMessageBox::Ok;
    QTest::newRow("OK alone") << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::NoButton
                              << QMessageBox::Ok;
}

void TestMsgBox::unqueuedAnswer()
{
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, defaultButton);
    QFETCH(QMessageBox::StandardButton, answer);
    QCOMPARE(
        Msg::show(QMessageBox::Information, QStringLiteral("c"), QStringLiteral("t"), buttons, defaultButton),
        answer);
}

void TestMsgBox::confirmBoxAnswers_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("result");
    QTest::newRow("Yes") << QMessageBox::Yes << true;
    QTest::newRow("No") << QMessageBox::No << false;
}

void TestMsgBox::confirmBoxAnswers()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, result);
    // confirmBox maps Yes to true and No to false, and shows a Question box captioned "确认框" with
    // just Yes and No.
    Msg::queueAnswer(answer);
    QCOMPARE(confirmBox(QStringLiteral("确定删除吗？")), result);

    QCOMPARE(Msg::shown().size(), 1);
    const Msg::Shown& box = Msg::shown().first();
    QCOMPARE(box.caption, QStringLiteral("确认框"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.text, QStringLiteral("确定删除吗？"));
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
}

void TestMsgBox::infoBoxLook()
{
    // Nothing is queued: the box offers only Ok, which is its unqueued answer.
    infoBox(QStringLiteral("税户编码不能为空"));
    QCOMPARE(Msg::shown().size(), 1);
    const Msg::Shown& box = Msg::shown().first();
    QCOMPARE(box.caption, QStringLiteral("Corvane"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.text, QStringLiteral("税户编码不能为空"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TestMsgBox::errorBoxLook()
{
    // errorBox differs from infoBox only by its Critical icon.
    Msg::errorBox(QStringLiteral("无法打开数据库。"));
    QCOMPARE(Msg::shown().size(), 1);
    const Msg::Shown& box = Msg::shown().first();
    QCOMPARE(box.caption, QStringLiteral("Corvane"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text, QStringLiteral("无法打开数据库。"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TestMsgBox::realBoxAnswersByItsButtons_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("press");
    QTest::addColumn<bool>("result");
    QTest::newRow("Yes") << QMessageBox::Yes << true;
    QTest::newRow("No") << QMessageBox::No << false;
}

// The box users see: shown for real (offscreen) and answered by pressing its
// button, as a user would.
void TestMsgBox::realBoxAnswersByItsButtons()
{
    QFETCH(QMessageBox::StandardButton, press);
    QFETCH(bool, result);
    // Test mode off makes confirmBox show a modal box and block in its event loop until it closes,
    // so the answer must come from the poll timer, which keeps running in that loop.
    Msg::setTestMode(false);
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    QTimer poll;
    // activeModalWidget is null until the box appears. Polling stops before the click so later
    // ticks cannot reach another dialog, and the box is read first because the click closes it.
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            buttons << box->standardButton(b);
        QTest::mouseClick(box->button(press), Qt::LeftButton);
    });
    // Checks every 10 ms until the box is up.
    poll.start(10);
    const bool answer = confirmBox(QStringLiteral("确定删除选中的税户吗？"));
    // Test mode is restored before the checks, since a failing QCOMPARE returns at once and would
    // otherwise leave later tests with real boxes.
    Msg::setTestMode(true);
    QCOMPARE(answer, result);
    QCOMPARE(caption, QStringLiteral("确认框"));
    QCOMPARE(text, QStringLiteral("确定删除选中的税户吗？"));
    QCOMPARE(icon, QMessageBox::Question);
    // The order of box->buttons() follows the platform's button layout, so the list is sorted by
    // enum value (Yes before No) before comparing.
    std::sort(buttons.begin(), buttons.end());
    QCOMPARE(buttons, (QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}));
    // A real box leaves no record in shown().
    QVERIFY(Msg::shown().isEmpty()); // not the test queue's answer
}

QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
