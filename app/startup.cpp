#include "app/startup.h"
#include "widgets/busynotices.h"

#include "data/common.h"
#include "app/datafolder.h"
#include "data/datamodule.h"
#include "data/dberror.h"
#include "app/globals.h"
#include "widgets/handler.h"
#include "widgets/msgbox.h"
#include "app/safekeeping.h"

#include <QDir>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QTranslator>

static void initStartupResources()
{
    Q_INIT_RESOURCE(app);
}

namespace {

// The Fusion look with password fields echoing "*", as every dialog asks.
class CorvaneStyle : public QProxyStyle {
public:
    CorvaneStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        // Alt pressed and released alone takes the keyboard to the menu bar.
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

CorvaneApplication::CorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool CorvaneApplication::notify(QObject* receiver, QEvent* event)
{
    // The last net: window handlers run through runHandler and rarely let
    // an error get this far.
    bool result = false;
    runHandler([&] { result = QApplication::notify(receiver, event); });
    return result;
}

void initApplication(QApplication& app)
{
    // Only the name: a display name would be added to every window title
    // (" — Corvane"), and the captions are exact.
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    // The installed desktop entry and AppStream id; the window icon is the
    // application icon the package installs into the icon theme.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.corvane.Corvane"));
    initStartupResources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/corvane/icon-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

    auto* qtTexts = new QTranslator(&app);
    if (qtTexts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);

    // The dialogs ask for 宋体; AR PL UMing is the Song face Debian ships.
    for (const QString& name : {QStringLiteral("宋体"), QStringLiteral("SimSun")})
        QFont::insertSubstitution(name, QStringLiteral("AR PL UMing CN"));
    QFont base(QStringLiteral("宋体"));
    base.setPixelSize(13);
    QApplication::setFont(base);
    QApplication::setStyle(new CorvaneStyle);
}

bool initPaths(const QString& sharedDir)
{
    const QString program = QDir::cleanPath(QCoreApplication::applicationDirPath());
    const QString folder = datafolder::forThisProgram(sharedDir);
    setAppPath(folder);
    // An account that may only read the data would sign in and then fail at
    // its first save, where not even the error log can be written: it is
    // told once, here, what the administrator does, and the program ends.
    const QString problem = datafolder::accessProblem(folder, folder != program);
    if (problem.isEmpty())
        return true;
    Msg::errorBox(problem);
    return false;
}

QString withFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

bool createDataModule()
{
    frmDm = new TfrmDm(qApp);
    installBusyNotices();
    try {
        safekeeping::holdDataFolder();
        frmDm->DataModuleCreate();
        safekeeping::dailyBackup();
        return true;
    } catch (const DbError& e) {
        // The engine's own words (a server's refusal in its language) go to
        // the log; the box says what the officer can do.
        try {
            writeErrorLog(QStringLiteral("frmDm.DataModuleCreate"), e.logText());
        } catch (const DbError&) {
        }
        Msg::errorBox(withFullStop(e.message()));
    }
    return false;
}

TfrmStart::TfrmStart(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      m_picture((initStartupResources(), QStringLiteral(":/corvane/splash.jpg")))
{
    setObjectName(QStringLiteral("frmStart"));
    setFixedSize(595, 461);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        move(r.center() - rect().center());
    }
}

void TfrmStart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), m_picture);
}
