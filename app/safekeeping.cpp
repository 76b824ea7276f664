/*
 * Makes backup copies of the open database file through the backup module. dailyBackup copies at
 * most once per date, and backupBefore copies ahead of an import or export; each is followed by
 * pruning to the retention read from the settings file. copyNow runs the copy on a worker thread
 * and spins a local event loop so that a progress window can show. A replaceable clock lets tests
 * fix the date that names and thins the copies.
 */
#include "app/safekeeping.h"

#include "data/common.h"
#include "data/datamodule.h"
#include "data/engine.h"
#include "data/dberror.h"
#include "app/globals.h"
#include "widgets/msgbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace safekeeping {

namespace {

std::function<QDateTime()>& clock()
{
    // A function-local static, so the hook exists before any caller uses it and stays empty until
    // setClock fills it.
    static std::function<QDateTime()> c;
    return c;
}

QDateTime now()
{
    return clock() ? clock()() : QDateTime::currentDateTime();
}

void log(const QString& context, const QString& text)
{
    // A failure to write the log is swallowed, so logging a handled backup failure can never throw
    // an exception of its own.
    try {
        writeErrorLog(context, text);
    } catch (const std::exception&) {
        // the officer has been told; the log is a copy
    }
}

// The open database's file; empty on the server or unconnected.
QString openFile()
{
    if (!frmDm || !frmDm->engine())
        return {};
    return frmDm->engine()->databaseFile();
}

// The copy on a worker thread; a window with its progress comes up when it
// takes more than a moment and stays until the copy is done (it cannot be
// stopped half-way, nor does it need to be).
bool copyNow(QWidget* parent, const QString& database, QString* error)
{
    const QString folder = backup::folderFor(AppPath);
    const QDateTime at = now();
    // Without a QApplication (a console or test run) no window can be shown, so the copy runs on
    // this thread with no progress.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return backup::makeBackup(database, folder, at, nullptr, error);

    // done and total are atomic because the worker writes them while the timer reads them on this
    // thread. ok and why are read only after wait().
    std::atomic<qint64> done{0}, total{0};
    bool ok = false;
    QString why;
    QThread* thread = QThread::create([&] {
        ok = backup::makeBackup(database, folder, at, nullptr, &why, [&](qint64 d, qint64 n) {
            done = d;
            total = n;
        });
    });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // The window the officer sees meanwhile: the text over the copy's progress.
    QDialog window(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.setObjectName(QStringLiteral("frmBackup"));
    window.setWindowTitle(QStringLiteral("Corvane"));
    window.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("正在备份数据库……"), &window);
    auto* bar = new QProgressBar(&window);
    bar->setObjectName(QStringLiteral("pbBackup"));
    bar->setRange(0, 100);
    label->setBuddy(bar);
    layout->addWidget(label);
    layout->addWidget(bar);
    window.setMinimumWidth(300);
    QElapsedTimer since;
    since.start();
    QTimer tick;
    // Fires every 50 ms. Nothing happens for the first 300 ms, so quick copies never flash a
    // window. After that the bar shows done*100/total, e.g. 30 of 120 MB gives 25; a total of 0
    // shows 0.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (since.elapsed() < 300)
            return;
        const qint64 n = total;
        bar->setValue(n > 0 ? int(done * 100 / n) : 0);
        if (!window.isVisible())
            window.show();
    });
    tick.start(50);
    // ExcludeUserInputEvents keeps clicks and keys out while the copy runs, but repaints and the
    // timer still work.
    if (!thread->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // wait() ensures the thread has stopped touching the captured locals before they go out of
    // scope and the thread is deleted.
    thread->wait();
    delete thread;
    if (error)
        *error = why;
    return ok;
}

void thinOut(const QString& context)
{
    QString error;
    // A pruning failure is only logged, because the copy itself has already succeeded.
    if (!backup::prune(backup::folderFor(AppPath), now().date(), retention(), nullptr, &error))
        log(context, error);
}

} // namespace

void holdDataFolder()
{
    QString error;
    if (!backup::holdShared(AppPath, &error))
        throw DbError(error);
}

void dailyBackup(QWidget* parent)
{
    const QString database = openFile();
    // There is nothing to do when there is no file (server or unconnected) or a copy already
    // carries today's date, so at most one daily copy is made per date.
    if (database.isEmpty() || backup::hasBackupOn(backup::folderFor(AppPath), now().date()))
        return;
    QString error;
    if (!copyNow(parent, database, &error)) {
        log(QStringLiteral("safekeeping.dailyBackup"), error);
        Msg::errorBox(QStringLiteral("今天的数据库备份没有做成：%1\n可以照常工作；请检查磁盘空间和备份文件夹。").arg(error));
        return;
    }
    thinOut(QStringLiteral("safekeeping.dailyBackup"));
}

bool backupBefore(QWidget* parent, const QString& work)
{
    const QString database = openFile();
    // On the server there is no file to copy, so the work may go on.
    if (database.isEmpty())
        return true;
    QString error;
    if (!copyNow(parent, database, &error)) {
        log(QStringLiteral("safekeeping.backupBefore"), error);
        // "No" is the default: going on without a copy is the officer's own choice.
        return Msg::show(QMessageBox::Question, QStringLiteral("确认框"),
                         QStringLiteral("%1前的数据库备份没有做成：%2\n不备份继续%1吗？").arg(work, error),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    }
    thinOut(QStringLiteral("safekeeping.backupBefore"));
    return true;
}

backup::Retention retention()
{
    backup::Retention keep;
    // A value is taken only when it parses as a non-negative integer. Blank, non-numeric or
    // negative input keeps the default, e.g. Days=-1 leaves keep.days unchanged.
    const auto read = [](const char* key, int& into) {
        bool ok = false;
        const int v = readIniValue(IniFileName, QStringLiteral("Backup"), QLatin1String(key)).trimmed().toInt(&ok);
        if (ok && v >= 0)
            into = v;
    };
    read("Days", keep.days);
    read("Weeks", keep.weeks);
    read("Months", keep.months);
    return keep;
}

void setClock(const std::function<QDateTime()>& c)
{
    // An empty function brings back the real clock, because now() tests whether the hook is set.
    clock() = c;
}

} // namespace safekeeping
