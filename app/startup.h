#pragma once
// The start-up steps shared by the program and its start-up tests.
#include "app/datafolder.h"

#include <QApplication>
#include <QWidget>

// The application object: any error that no handler caught ends that event
// handler and shows in the error box; the program goes on.
class CorvaneApplication : public QApplication {
public:
    CorvaneApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Title "Corvane", Chinese texts for Qt's own dialogs and buttons whatever
// LANG says, 宋体 mapped to a Song face, the Fusion style.
void initApplication(QApplication& app);

// AppPath and IniFileName from the data folder (app/datafolder.h): the
// executable's own directory in a portable install.  False, after the error
// box that says why and what to do, when this account cannot write the
// chosen folder's data: the program then ends.  sharedDir: the build's
// shared data folder unless told.
bool initPaths(const QString& sharedDir = datafolder::sharedFolder());

// Creates the data module and opens tax.mdb (or the server); a failure is
// logged with the engine's words and shown once in the error box.  Returns
// whether it connected: without a database start-up ends there.
bool createDataModule();

// The engine's message as the error box shows it: a full stop is added when
// the last character sorts after ".".
QString withFullStop(const QString& message);

// The splash window: borderless, 595 × 461, centred, the picture stretched.
class TfrmStart : public QWidget {
public:
    explicit TfrmStart(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};
