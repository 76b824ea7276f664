#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QWidget;
class Dataset;

// Runs work on a worker thread.  When it is not done after showAfterMs, a
// modal busy dialog with text stays up until it is, so the window never
// freezes for long without saying why.  work must not touch any widget nor
// the data module's engine (Engine::openReadSession gives it one of its own).
// Where no thread starts, work runs on this thread behind a BusyNote.
// Returns when work has finished; an error thrown by work is thrown again.
// name is the dialog's object name (the transfer's is its own).
void runBusy(QWidget* parent, const QString& text, const std::function<void()>& work, int showAfterMs = 400,
             const QString& name = QStringLiteral("frmBusy"));

// Runs read with a dataset of its own for a long read-only statement: on a
// worker thread behind runBusy's dialog, over a read session of its own
// (Engine::openReadSession); where none opens, on this thread over the data
// module's engine behind a BusyNote, so no worker ever shares the window's
// connection.  The caller never learns which.
void readBusy(QWidget* parent, const QString& text, const std::function<void(Dataset&)>& read);

// What the user reads when a read failed: what could not be read, then the
// reason as the engine's failure is shown ("无法读取纳税人列表：" and the
// reason on its own line).  Said once per action, never as an empty result.
QString readFailedText(const QString& what, const QString& reason);

// A note that long work on this thread is under way: a small modal window
// with text over a busy bar, up and painted before the work starts and gone
// when the note goes out of scope.  The work itself processes no events (it
// changes rows the window's handlers read), so the note is what the user
// sees meanwhile instead of a window that stopped answering.  Shown only
// when show is true.
class BusyNote {
public:
    BusyNote(QWidget* parent, const QString& text, bool show);
    ~BusyNote();
    BusyNote(const BusyNote&) = delete;
    BusyNote& operator=(const BusyNote&) = delete;

private:
    QPointer<QWidget> m_window; // gone with its parent, if that goes first
};
