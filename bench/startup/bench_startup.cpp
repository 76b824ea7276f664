// Program start until the sign-in dialog is up, at several database sizes
// (300, 100,000 and 1,000,000 taxpayers unless sizes are given).  Each run
// is a fresh process that goes through the program's own start-up steps:
// splash, data module (open and check of tax.mdb), the three-second pause,
// the sign-in dialog; the dialog is closed as soon as it runs.  The floor is
// the pause itself: what start-up takes beyond it should stay within 0.3 s
// whatever the size.
//   bench_startup [taxpayers ...]        (BENCH_STARTUP_DIR keeps the databases)
#include "data/datamodule.h"
#include "app/globals.h"
#include "widgets/msgbox.h"
#include "app/startup.h"
#include "tools/dbinit.h"
#include "tools/demodata.h"
#include "users/login.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One start, in this process: the steps of main() with the program
// directory set to dir.  Prints the times in ms from entering main().
int child(int argc, char** argv, const QString& dir, QElapsedTimer& sinceMain)
{
    CorvaneApplication app(argc, argv);
    initApplication(app);
    setAppPath(dir);
    Msg::setTestMode(true); // an error box would wait for a click

    auto* splash = new TfrmStart;
    splash->show();
    splash->repaint();
    QCoreApplication::processEvents();
    QElapsedTimer connect;
    connect.start();
    const bool connected = createDataModule();
    const double connectMs = connect.nsecsElapsed() / 1e6;
    QThread::msleep(3000);
    splash->repaint();
    delete splash;

    QTimer::singleShot(0, [&] {
        std::printf("signin %.1f connect %.1f connected %d\n", sinceMain.nsecsElapsed() / 1e6, connectMs,
                    connected ? 1 : 0);
        std::fflush(stdout);
        if (frmLogin)
            frmLogin->reject();
    });
    login();
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, QString::fromLocal8Bit(argv[2]), sinceMain);

    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(atoi(argv[i]));
    if (sizes.empty())
        sizes = {300, 100000, 1000000};
    QTemporaryDir tmp;
    const QString root = qEnvironmentVariable("BENCH_STARTUP_DIR", tmp.path());
    for (int n : sizes) {
        const QString dir = QDir(root).filePath(QString::number(n));
        QDir().mkpath(dir);
        const QString db = QDir(dir).filePath(QStringLiteral("tax.mdb"));
        QString error;
        if (!QFileInfo::exists(db)) {
            demodata::Options opt;
            opt.taxpayers = n;
            opt.areas = std::min(300, std::max(20, n / 100));
            opt.detailRows = std::min(10 * n, 1000000);
            QElapsedTimer gen;
            gen.start();
            if (!dbinit::createDatabase(db, &error) ||
                !dbinit::writeDefaultSettings(QDir(dir).filePath(QStringLiteral("myapp.ini")), &error) ||
                !demodata::fill(db, opt, nullptr, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            std::printf("generated %d taxpayers, %d detail rows in %.0f s\n", n, opt.detailRows,
                        gen.elapsed() / 1000.0);
        }
        std::vector<double> total, signin, connect;
        for (int round = 0; round < 3; ++round) {
            QProcess p;
            QElapsedTimer t;
            t.start();
            p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), dir});
            QByteArray out;
            while (!out.contains('\n') && p.waitForReadyRead(60000))
                out += p.readAllStandardOutput();
            const double wall = t.nsecsElapsed() / 1e6;
            p.waitForFinished(60000);
            const QList<QByteArray> f = out.trimmed().split(' ');
            if (f.size() < 6 || f.at(5) != "1") {
                std::fprintf(stderr, "start-up failed: %s %s\n", out.constData(),
                             p.readAllStandardError().constData());
                return 1;
            }
            total.push_back(wall);
            signin.push_back(f.at(1).toDouble());
            connect.push_back(f.at(3).toDouble());
        }
        const auto [lo, hi] = std::minmax_element(total.begin(), total.end());
        const double file = QFileInfo(db).size() / 1048576.0;
        std::printf("%8d taxpayers (%6.0f MB): start until sign-in %7.0f ms (%.0f-%.0f), from main() %7.0f ms; "
                    "open and check %6.1f ms; beyond the 3000 ms pause %5.0f ms (target <= 300)\n",
                    n, file, median(total), *lo, *hi, median(signin), median(connect), median(total) - 3000);
    }
    return 0;
}
