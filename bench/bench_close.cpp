// Closing the main window through its frame, with a full grid (4681 rows) and with an
// empty one: the time from the close request to the end of the process, each run a fresh
// process started by the stored settings, measured in the same run.
#include "../tests/gridrows.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "benchstats.h"
#include "grid/bellgrid.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/settingsstore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using Korvale::Test::recordsOf;

namespace {

int runChild(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    Korvale::Program korvale(QString::fromLocal8Bit(argv[2]));
    korvale.start();
    // Once the window has settled, close it as the frame's close box does.
    QTimer::singleShot(1500, &korvale, [&korvale] {
        std::printf("closing\n");
        std::fflush(stdout);
        korvale.window().close();
    });
    return QApplication::exec();
}

// A program folder whose settings open a group of the given number of rows at start-up.
void prepare(const QString &dir, int rows)
{
    Korvale::Database database(QDir(dir).filePath(Korvale::Database::fileName()));
    database.open();
    Korvale::BellGrid grid;
    grid.appendRows(rows);
    Korvale::GroupStore(database).saveGroup(QStringLiteral("整天"), recordsOf(grid));
    Korvale::SettingsStore(database).save(Korvale::Settings{.startWithSystem = false,
                                                            .openGroupAtStart = true,
                                                            .speakPeriods = true,
                                                            .runAtStart = true,
                                                            .startGroup = QStringLiteral("整天")});
}

double closeOnce(const QString &self, const QString &dir)
{
    QProcess child;
    child.start(self, {QStringLiteral("--child"), dir});
    QElapsedTimer timer;
    while (child.state() != QProcess::NotRunning && child.waitForReadyRead(30000)) {
        if (child.readAllStandardOutput().contains("closing")) {
            timer.start();
            break;
        }
    }
    child.waitForFinished(60000);
    return timer.isValid() ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1;
}

} // namespace

using Korvale::Bench::median;

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir empty, full;
    prepare(empty.path(), 0);
    prepare(full.path(), Korvale::BellGrid::MaxRows);

    // Closing takes a few milliseconds either way, and the machine's noise is of the same
    // size: many alternating runs make the medians comparable.
    constexpr int Runs = 21;
    std::vector<double> emptyMs, fullMs;
    for (int i = 0; i < Runs; ++i) {
        emptyMs.push_back(closeOnce(self, empty.path()));
        fullMs.push_back(closeOnce(self, full.path()));
    }
    const double e = median(emptyMs), f = median(fullMs);
    std::printf("closing the main window to the end of the process (median of %d processes)\n", Runs);
    std::printf("  empty grid        %8.1f ms\n", e);
    std::printf("  4681 rows         %8.1f ms\n", f);
    std::printf("  difference        %8.1f ms\n", f - e);
    std::printf("  ratio             %8.2f x   (target <= 1.2 x)\n", f / e);
    return 0;
}
