// Corvane: splash, database, sign-in, then the main window.
#include "app/cli.h"
#include "app/globals.h"
#include "widgets/layoutmemory.h"
#include "app/startup.h"
#include "registry/mainwindow.h"
#include "transfer/transferfolder.h"
#include "users/login.h"

#include <QThread>

int main(int argc, char** argv)
{
    // --help and --version answer before any window (or display) is needed.
    if (const int status = answerCommandLine(argc, argv); status >= 0)
        return status;

    CorvaneApplication app(argc, argv);
    initApplication(app);
    if (!initPaths())
        return 1; // the account cannot write the data: said in the error box
    // A transfer of this account that was killed left its data unencrypted.
    transfer::sweepLeftovers(AppPath);
    layoutmemory::setEnabled(true); // sizes and columns as this account left them

    auto* splash = new TfrmStart;
    splash->show();
    splash->repaint();
    QCoreApplication::processEvents();

    if (!createDataModule()) {
        // The error box has said why; there is nothing to sign in against.
        delete splash;
        return 1;
    }
    // The splash stays up for the connection time plus three seconds.
    QThread::msleep(3000);
    splash->repaint();
    delete splash;

    if (!login())
        return 0; // sign-in cancelled: end without a message

    TfrmMain window;
    frmMain = &window;
    window.showAsLeft();
    const int result = app.exec();
    frmMain = nullptr;
    return result;
}
