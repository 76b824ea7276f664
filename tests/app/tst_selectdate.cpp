// The dialog base and the date picker, driven through their widgets.
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "widgets/selectdate.h"
#include "tests/support/dialogdriver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QDate>
#include <QFrame>
#include <QGuiApplication>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

// Each test registers a callback with driver::whenShown before calling selectDate; the callback is
// where the test acts on the dialog, and the checks after selectDate see its result once the
// dialog has closed.
class TestSelectDate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This is set once for the whole run, before any dialog exists, because the texts that
        // frame() expects are Chinese.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        Msg::setTestMode(true);
    }
    // This runs after every test function and every data row, so nothing the driver still has
    // pending from one test reaches the next test's dialog.
    void cleanup() { driver::stopAll(); }

    void frame();
    void centred_data();
    void centred();
    void opensOn_data();
    void opensOn();
    void pickedDayIsPadded();
    void cancelKeepsText_data();
    void cancelKeepsText();
    void chosenByKeyOrDoubleClick_data();
    void chosenByKeyOrDoubleClick();
    void typedYearStaysInRange_data();
    void typedYearStaysInRange();
};

void TestSelectDate::frame()
{
    driver::whenShown<TfrmSelectDate>(frmSelectDate, [](TfrmSelectDate* f) {
        QCOMPARE(f->windowTitle(), QStringLiteral("选择日期"));
        QCOMPARE(f->size(), QSize(311, 225));
        // Equal minimum and maximum sizes, together with the missing minimise and maximise buttons
        // checked next, mean the dialog cannot be resized.
        QCOMPARE(f->minimumSize(), f->maximumSize());
        QVERIFY(!(f->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(f->font().pixelSize(), 13);
        QCOMPARE(f->font().family(), QStringLiteral("宋体"));
        QCOMPARE(f->Panel2->height(), 41);
        // bottom() is inclusive, so with a height of 225 Panel2's last row must be 224; with its
        // height of 41 it spans rows 184 to 224, flush with the dialog's bottom edge.
        QCOMPARE(f->Panel2->geometry().bottom(), f->height() - 1);
        // Panel1 must end on the row just above Panel2, leaving no gap between the panels.
        QCOMPARE(f->Panel1->geometry().bottom() + 1, f->Panel2->y());
        QCOMPARE(f->btnOK->geometry(), QRect(56, 8, 75, 25));
        QCOMPARE(f->btnOK->text(), QStringLiteral("确定"));
        QCOMPARE(f->btnClose->geometry(), QRect(176, 8, 75, 25));
        QCOMPARE(f->btnClose->text(), QStringLiteral("关闭"));
        // rect() starts at 0,0, so the calendar must cover Panel1 from its top-left corner to its
        // full size.
        QCOMPARE(f->MonthCalendar1->geometry(), f->Panel1->rect());
        driver::click(f, "btnClose");
    });
    QString text;
    // Leaving by 关闭 makes selectDate return false, and the global pointer is cleared once the
    // dialog is gone.
    QVERIFY(!selectDate(text));
    QVERIFY(!frmSelectDate);
}

void TestSelectDate::centred_data()
{
    QTest::addColumn<bool>("withMainWindow");
    QTest::newRow("on the screen before sign-in") << false;
    QTest::newRow("over the main window") << true;
}

void TestSelectDate::centred()
{
    QFETCH(bool, withMainWindow);
    QWidget main;
    if (withMainWindow) {
        main.setGeometry(40, 60, 500, 400);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // main is a local, so frmMain is reset right after selectDate returns.
        frmMain = &main;
    }
    const QPoint expected = withMainWindow ? main.frameGeometry().center()
                                           : QGuiApplication::primaryScreen()->availableGeometry().center();
    QPoint centre;
    driver::whenShown<TfrmSelectDate>(frmSelectDate, [&](TfrmSelectDate* f) {
        centre = f->frameGeometry().center();
        // reject() closes the dialog without choosing; only its position was needed.
        f->reject();
    });
    QString text;
    selectDate(text);
    frmMain = nullptr;
    // Two pixels of Manhattan distance are allowed, e.g. a centre of 290,260 against an expected
    // 291,261 gives 1+1 = 2 and passes.
    QVERIFY2((centre - expected).manhattanLength() <= 2,
             qPrintable(QStringLiteral("centre %1,%2").arg(centre.x()).arg(centre.y())));
}

void TestSelectDate::opensOn_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("shown");
    const QDate today = QDate::currentDate();
    // Only a real yyyy-MM-dd date is read; every other row expects the calendar to open on today.
    QTest::newRow("leap day") << "2008-02-29" << QDate(2008, 2, 29);
    QTest::newRow("empty is today") << "" << today;
    QTest::newRow("unreadable") << "no date" << today;
    QTest::newRow("impossible day") << "2009-02-30" << today;
    QTest::newRow("other separator") << "2008/02/29" << today;
}

// OK returns the day the calendar opened on.
void TestSelectDate::opensOn()
{
    QFETCH(QString, text);
    QFETCH(QDate, shown);
    driver::whenShown<TfrmSelectDate>(frmSelectDate, [&](TfrmSelectDate* f) {
        QCOMPARE(f->MonthCalendar1->selectedDate(), shown);
        QCOMPARE(f->MonthCalendar1->yearShown(), shown.year());
        QCOMPARE(f->MonthCalendar1->monthShown(), shown.month());
        driver::click(f, "btnOK");
    });
    QVERIFY(selectDate(text));
    // OK always writes back yyyy-MM-dd, so for empty or unreadable text the result is today's
    // date.
    QCOMPARE(text, shown.toString(QStringLiteral("yyyy-MM-dd")));
    QVERIFY(!frmSelectDate);
}

void TestSelectDate::pickedDayIsPadded()
{
    driver::whenShown<TfrmSelectDate>(frmSelectDate, [](TfrmSelectDate* f) {
        f->MonthCalendar1->setSelectedDate(QDate(2009, 3, 5));
        driver::click(f, "btnOK");
    });
    QString text = QStringLiteral("2008-02-29");
    QVERIFY(selectDate(text));
    // Month and day both get a leading zero: 2009-03-05, not 2009-3-5.
    QCOMPARE(text, QStringLiteral("2009-03-05"));
}

void TestSelectDate::cancelKeepsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("byCaptionBar");
    QTest::newRow("close button") << "2008-02-29" << false;
    QTest::newRow("caption bar") << "2008-02-29" << true;
    // Unreadable text is also left as typed when the dialog is closed, not replaced by today.
    QTest::newRow("unreadable, close button") << "2008-2" << false;
}

void TestSelectDate::cancelKeepsText()
{
    QFETCH(QString, text);
    QFETCH(bool, byCaptionBar);
    driver::whenShown<TfrmSelectDate>(frmSelectDate, [&](TfrmSelectDate* f) {
        // The selection is moved first, so an unchanged text shows that closing takes nothing from
        // the calendar.
        f->MonthCalendar1->setSelectedDate(QDate(2001, 1, 1));
        if (byCaptionBar)
            f->close();
        else
            driver::click(f, "btnClose");
    });
    const QString before = text;
    QVERIFY(!selectDate(text));
    QCOMPARE(text, before);
    QVERIFY(!frmSelectDate);
}

namespace {

// The calendar's table of days, which has the keyboard focus in the picker.
QAbstractItemView* dayTable(TfrmSelectDate* f)
{
    // This returns the first item view found under the calendar, or null; chosenByKeyOrDoubleClick
    // checks for null.
    return f->MonthCalendar1->findChild<QAbstractItemView*>();
}

// Where a day stands in the table (the month shown).
QModelIndex dayIndex(QAbstractItemView* table, int day)
{
    // The cells are searched row by row, so the first cell showing the number wins.
    const QAbstractItemModel* m = table->model();
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c) {
            const QModelIndex i = m->index(r, c);
            // the first row or so may hold the end of the month before
            if (m->data(i).toInt() == day && !(r < 2 && day > 20))
                return i;
        }
    // An invalid index gives an invalid visualRect, which the caller's check catches.
    return {};
}

} // namespace

void TestSelectDate::chosenByKeyOrDoubleClick_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Enter") << "enter";
    QTest::newRow("keypad Enter") << "keypad";
    QTest::newRow("double-click") << "double";
}

// The day under the cursor is chosen without going to 确定.
void TestSelectDate::chosenByKeyOrDoubleClick()
{
    QFETCH(QString, how);
    driver::whenShown<TfrmSelectDate>(frmSelectDate, [&](TfrmSelectDate* f) {
        QAbstractItemView* table = dayTable(f);
        QVERIFY(table);
        // Focus arrives only after the dialog is shown, so this retries until the table has it.
        QTRY_VERIFY(table->hasFocus());
        if (how == QLatin1String("double")) {
            const QRect cell = table->visualRect(dayIndex(table, 18));
            QVERIFY(cell.isValid());
            // A plain click first moves the selection to the 18th; the double click then chooses
            // it.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        } else {
            // The dialog opens on 2008-02-12; Right adds one day (13th) and Down adds a week
            // (20th).
            QTest::keyClick(table, Qt::Key_Right); // 2008-02-13
            QTest::keyClick(table, Qt::Key_Down);  // 2008-02-20
            // Return and the keypad's Enter must both choose the day.
            QTest::keyClick(table, how == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Enter);
        }
    });
    QString text = QStringLiteral("2008-02-12");
    QVERIFY(selectDate(text));
    QCOMPARE(text, how == QLatin1String("double") ? QStringLiteral("2008-02-18") : QStringLiteral("2008-02-20"));
    QVERIFY(!frmSelectDate);
}

void TestSelectDate::typedYearStaysInRange_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("opened");
    QTest::newRow("year 1315") << "1315" << "2008-02-12";
    QTest::newRow("year 0") << "0" << "2008-02-12";
    QTest::newRow("year 9999") << "9999" << "2008-02-12";
    // No digits are typed here; this row checks that a stored year outside the range is not
    // returned as it is.
    QTest::newRow("opened on 1315") << "" << "1315-06-01";
}

// Digits typed into the calendar edit its date in place; no year outside
// 1900-2100 ever comes out.
void TestSelectDate::typedYearStaysInRange()
{
    QFETCH(QString, digits);
    QFETCH(QString, opened);
    driver::whenShown<TfrmSelectDate>(frmSelectDate, [&](TfrmSelectDate* f) {
        QAbstractItemView* table = dayTable(f);
        QTRY_VERIFY(table->hasFocus());
        if (!digits.isEmpty()) {
            QTest::keyClicks(table, digits);
            // The key goes to whichever widget has focus now, since typing may have moved focus
            // away from the table.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // takes the typed date
        }
        // This gives pending events time to run before checking whether the dialog is still open.
        QTest::qWait(50);
        if (frmSelectDate) // the Enter above may have chosen the day already
            driver::click(f, "btnOK");
    });
    QString text = opened;
    QVERIFY(selectDate(text));
    // The year is the first four characters, e.g. 2008 from 2008-02-12.
    const int year = text.left(4).toInt();
    QVERIFY2(year >= 1900 && year <= 2100, qPrintable(text));
    // The text must also read back as a valid yyyy-MM-dd date, not just carry a year in range.
    QVERIFY(QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid());
}

QTEST_MAIN(TestSelectDate)
#include "tst_selectdate.moc"
