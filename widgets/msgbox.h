#pragma once
// Every message box of the program goes through here, so tests can answer
// boxes in advance instead of blocking on a modal window.
#include <QMessageBox>
#include <QString>
#include <QStringList>

// The program's two plain boxes.
bool confirmBox(const QString& text); // caption "确认框", Yes/No, question icon
void infoBox(const QString& text);    // caption "Corvane", OK, no icon

namespace Msg {

struct Shown {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Shows a modal box over the active window and returns the button pressed.
QMessageBox::StandardButton show(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The error box: caption "Corvane", error icon, the error's message.
void errorBox(const QString& message);

// How many boxes have been shown so far, and the count at which a box with
// this text was last shown, alone or as the reason on a box's last line
// (0: never); a notice shown later than its cause
// uses them to say nothing the officer has already read.
int boxCount();
int lastShownAt(const QString& text);

// --- for tests ---
// When on, boxes are not shown: each takes the next queued answer, or the
// default answer (the box's default button, else its first button).
void setTestMode(bool on);
bool testMode();
void queueAnswer(QMessageBox::StandardButton answer);
const QList<Shown>& shown();
QStringList shownTexts();
void clearShown();

} // namespace Msg
