// Start-up to the first shown frame, and the resident memory then, for the program and
// for a bare Qt window (the floor), each as a fresh process, measured in the same run.
#include "app/mainwindow.h"
#include "app/program.h"
#include "benchstats.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Reports once the window has painted its first frame, then ends the process.
class FirstFrame final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, this, [] {
                std::printf("frame %ld\n", residentKiB());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};

int runChild(int argc, char *argv[], bool program)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    FirstFrame frame;
    if (program) {
        const QString dir = QString::fromLocal8Bit(argv[2]);
        Korvale::Program korvale(dir);
        korvale.window().installEventFilter(&frame);
        korvale.start();
        return QApplication::exec();
    }
    QMainWindow window;
    window.resize(1016, 678);
    window.installEventFilter(&frame);
    window.show();
    return QApplication::exec();
}

struct Sample
{
    double ms = 0;
    long kib = 0;
};

Sample runOnce(const QString &self, const QStringList &arguments)
{
    QProcess child;
    QElapsedTimer timer;
    timer.start();
    child.start(self, arguments);
    child.waitForFinished(60000);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf("frame ");
    return {ms, at >= 0 ? out.mid(at + 6).trimmed().toLong() : -1};
}

} // namespace

using Korvale::Bench::median;

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 2 && qstrcmp(argv[1], "--floor") == 0)
        return runChild(argc, argv, false);
    if (argc >= 3 && qstrcmp(argv[1], "--program") == 0)
        return runChild(argc, argv, true);

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    // The shipped sounds, as the program folder holds them.
    const QDir shipped(QCoreApplication::applicationDirPath() + QStringLiteral("/mp3"));
    QDir(dir.path()).mkdir(QStringLiteral("mp3"));
    for (const QString &name : shipped.entryList(QDir::Files))
        QFile::copy(shipped.filePath(name), dir.filePath(QStringLiteral("mp3/") + name));
    runOnce(self, {QStringLiteral("--program"), dir.path()}); // creates lzvt.mdb, warms caches

    constexpr int Runs = 9;
    std::vector<double> floorMs, programMs, floorKiB, programKiB;
    for (int i = 0; i < Runs; ++i) {
        const Sample floor = runOnce(self, {QStringLiteral("--floor")});
        const Sample program = runOnce(self, {QStringLiteral("--program"), dir.path()});
        floorMs.push_back(floor.ms);
        programMs.push_back(program.ms);
        floorKiB.push_back(static_cast<double>(floor.kib));
        programKiB.push_back(static_cast<double>(program.kib));
    }
    const double fm = median(floorMs), pm = median(programMs);
    const double fk = median(floorKiB), pk = median(programKiB);
    std::printf("start-up to first frame (median of %d processes)\n", Runs);
    std::printf("  floor (bare Qt window)  %8.1f ms   %8.1f MB resident\n", fm, fk / 1024);
    std::printf("  program                 %8.1f ms   %8.1f MB resident\n", pm, pk / 1024);
    std::printf("  ratio                   %8.2f x    %8.2f x   (targets <= 1.5 x)\n", pm / fm, pk / fk);
    return 0;
}
