#include "widgets/busywork.h"

#include "data/dataset.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "data/dataglobals.h"
#include "data/engine.h"
#include "widgets/mainwindowref.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>
#include <exception>
#include <memory>

namespace {

// A busy indicator the user cannot close: the statement behind it cannot be
// stopped half-way.
class BusyDialog : public QDialog {
public:
    BusyDialog(QWidget* parent, const QString& text, const QString& name = QStringLiteral("frmBusy"))
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    {
        setObjectName(name);
        setWindowTitle(QStringLiteral("Corvane"));
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("lbBusy"));
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("pbBusy"));
        bar->setRange(0, 0);
        bar->setAccessibleName(text);
        label->setBuddy(bar);
        layout->addWidget(label);
        layout->addWidget(bar);
        setMinimumWidth(300);
    }
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

} // namespace

void runBusy(QWidget* parent, const QString& text, const std::function<void()>& work, int showAfterMs,
             const QString& name)
{
    std::exception_ptr error;
    QThread* thread = QThread::create([&work, &error] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    });
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        // No thread to be had: the work runs here instead, behind the note.
        delete thread;
        const BusyNote note(parent, text, true);
        work();
        return;
    }
    // Most runs end before anyone would notice: no dialog flashes up.
    if (!thread->wait(QDeadlineTimer(std::max(0, showAfterMs)))) {
        if (!parent)
            parent = QApplication::activeWindow() ? QApplication::activeWindow() : frmMain;
        BusyDialog dlg(parent, text, name);
        // Queued to this thread, so it arrives inside exec() even when the
        // work ends before the dialog is up.
        QObject::connect(thread, &QThread::finished, &dlg, &QDialog::accept, Qt::QueuedConnection);
        if (!thread->isFinished())
            dlg.exec();
        thread->wait();
    }
    delete thread;
    if (error)
        std::rethrow_exception(error);
}

BusyNote::BusyNote(QWidget* parent, const QString& text, bool show)
{
    if (!show)
        return;
    if (!parent)
        parent = QApplication::activeWindow() ? QApplication::activeWindow() : frmMain;
    auto* dlg = new BusyDialog(parent, text);
    m_window = dlg;
    dlg->show();
    // Once, before the work begins: the window system maps and paints it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    dlg->repaint();
}

BusyNote::~BusyNote()
{
    // Not close(): the busy window refuses to be closed, so the user cannot
    // dismiss it while the work runs.
    delete m_window;
}

void readBusy(QWidget* parent, const QString& text, const std::function<void(Dataset&)>& read)
{
    Engine* engine = frmDm ? frmDm->engine() : nullptr;
    bool ran = false;
    if (engine) {
        runBusy(parent, text, [&] {
            // Opening a session reads only what the engine knows (how it was
            // opened, its tables), never over the window's connection.
            std::unique_ptr<Engine> own = engine->openReadSession();
            if (!own)
                return;
            {
                Dataset qry;
                qry.setEngine(own.get());
                read(qry);
            }
            ran = true;
            engine->keepReadSession(std::move(own)); // a failed read's session is not kept
        });
    }
    if (ran)
        return;
    // No session of its own: the read runs on this thread over the window's
    // connection, which nothing else uses meanwhile, behind the busy note.
    const BusyNote note(parent, text, engine != nullptr);
    Dataset qry;
    read(qry);
}

QString readFailedText(const QString& what, const QString& reason)
{
    return QStringLiteral("无法读取%1：\r\n%2").arg(what, reason);
}
