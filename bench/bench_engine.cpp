// The bell engine on the real clock and the real player, speech off:
//  (a) ring onset: from hh:mm:00.000 to the player having been told to play, median and worst
//      (target <= 20 ms), beside the lateness of a bare precise timer aimed at the same
//      moments;
//  (b) processor time of the whole program over one 20-second ring (target <= 2 % of one
//      core);
//  (c) processor time while running with no ring, on a full grid and on 30 rows
//      (target <= 0.1 %), measured over 20 s each instead of a minute: the check costs
//      the same every second. The engine's first check, which builds the day's plan once,
//      is shown on its own: counted in 20 s it would weigh three times what it does in a
//      minute, and its price follows the allocator's history (fresh pages or reused ones)
//      rather than anything the engine does while it runs;
//  (e) processor time of the next bell's sign in the last minute before a bell, the one time
//      it looks every second, on a full grid (within the target of (c)).
// Each figure stands beside the floor of an idle event loop measured in the same run.
// A shifted clock makes each minute boundary come within a second: it reads real time
// moved by whole seconds, so its second boundaries are the machine's own.

#include "benchsounds.h"
#include "benchstats.h"
#include "shiftedclock.h"

#include "engine/bellengine.h"
#include "engine/nextbell.h"
#include "engine/qtsoundplayer.h"
#include "engine/systemclock.h"
#include "grid/bellgrid.h"
#include "grid/timetable.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace Korvale;
using Korvale::Bench::ShiftedClock;

using Korvale::Bench::findSounds;
using Korvale::Bench::Spread;
using Korvale::Bench::spread;

namespace {

// Notes when the real player has been given its source.
class ProbePlayer final : public SoundPlayer
{
public:
    ProbePlayer(Clock &clock, SoundPlayer &real) : m_clock(clock), m_real(real) {}

    void prepare() override { m_real.prepare(); }
    void preload(const QString &filePath) override { m_real.preload(filePath); }
    bool hasOutputDevice() const override { return m_real.hasOutputDevice(); }
    void setVolume(int volume) override { m_real.setVolume(volume); }
    void play(const QString &filePath) override
    {
        m_real.play(filePath);
        m_sourceSetAt = m_clock.now();
    }
    void stop() override { m_real.stop(); }
    bool isPlaying() const override { return m_real.isPlaying(); }

    Clock &m_clock;
    SoundPlayer &m_real;
    QDateTime m_sourceSetAt;
};

// RUSAGE_THREAD on the main thread is what the engine itself costs; RUSAGE_SELF adds the
// media back end's threads.
double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runFor(int msec)
{
    QEventLoop loop;
    QTimer::singleShot(msec, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until signal fires or timeoutMs passes; false on timeout.
template <typename Sender, typename Signal> bool waitFor(Sender *sender, Signal signal, int timeoutMs)
{
    QEventLoop loop;
    bool fired = false;
    QObject::connect(sender, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return fired;
}

// Starts the engine and runs until its first check is over; the processor time it took.
double startAndCheckOnce(BellEngine &engine)
{
    const double before = cpuSeconds();
    engine.start();
    waitFor(&engine, &BellEngine::checked, 3000);
    return cpuSeconds() - before;
}

void fillGrid(BellGrid &grid, int rows, int minuteOfDay, const QString &sound = QStringLiteral("上课"))
{
    grid.appendRows(rows);
    const QString hour = QStringLiteral("%1").arg(minuteOfDay / 60, 2, 10, QLatin1Char('0'));
    const QString minute = QStringLiteral("%1").arg(minuteOfDay % 60, 2, 10, QLatin1Char('0'));
    for (int r = 0; r < rows; ++r) {
        grid.setHourText(r, hour);
        grid.setMinuteText(r, minute);
        for (int w = 0; w < BellGrid::Weekdays; ++w)
            grid.setSoundText(7 * r + w, sound, BellGrid::Source::Program);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString sounds = findSounds(app.arguments());
    if (sounds.isEmpty())
        return 1;
    constexpr int Rings = 20;
    ShiftedClock clock;
    QtSoundPlayer realPlayer;
    ProbePlayer probe(clock, realPlayer);

    // Floor for (b) and (c): the event loop alone, before any player exists.
    constexpr int FloorMs = 10000;
    double cpu = cpuSeconds();
    runFor(FloorMs);
    const double floorPercent = (cpuSeconds() - cpu) / (FloorMs / 1000.0) * 100.0;

    // (b) One whole ring with the real player.
    {
        Timetable timetable;
        BellGrid &grid = timetable.grid();
        fillGrid(grid, 1, 8 * 60);
        BellEngine engine(timetable, clock, &realPlayer, nullptr, sounds);
        clock.setTime(7, 59, 59);
        engine.start();
        if (!waitFor(&engine, &BellEngine::ringStarted, 5000)) {
            std::fprintf(stderr, "bench_engine: no ring at 08:00\n");
            return 1;
        }
        const qint64 wallStart = QDateTime::currentMSecsSinceEpoch();
        cpu = cpuSeconds();
        waitFor(&engine, &BellEngine::ringFinished, BellEngine::HoldMs + 5000);
        const double used = cpuSeconds() - cpu;
        const double wall = static_cast<double>(QDateTime::currentMSecsSinceEpoch() - wallStart) / 1000.0;
        std::printf("(b) one ring, %.1f s: %.0f ms of processor time = %.2f %% of one core (target <= 2 %%);"
                    " floor, idle event loop: %.3f %%\n",
                    wall, used * 1000.0, used / wall * 100.0, floorPercent);
    }

    // (c) Running with no ring: a full grid, where every check reads all 4681 rows, and a
    // school's timetable of 30 rows.
    for (const int rows : {BellGrid::MaxRows, 30}) {
        Timetable timetable;
        BellGrid &grid = timetable.grid();
        fillGrid(grid, rows, 12 * 60);
        BellEngine engine(timetable, clock, &realPlayer, nullptr, sounds);
        clock.setTime(8, 0, 0);
        constexpr int IdleMs = 20000;
        const double firstCheck = startAndCheckOnce(engine);
        cpu = cpuSeconds();
        const double mainCpu = cpuSeconds(RUSAGE_THREAD);
        runFor(IdleMs);
        const double used = cpuSeconds() - cpu;
        const double usedMain = cpuSeconds(RUSAGE_THREAD) - mainCpu;
        std::printf(
            "(c) running without a ring, %d rows, %d s: %.1f ms of processor time = %.3f %% of one core"
            " (target <= 0.1 %%), of which the main thread %.3f %%; floor, idle event loop: %.3f %%;"
            " before it, the first check with the day's plan: %.1f ms\n",
            rows, IdleMs / 1000, used * 1000.0, used / (IdleMs / 1000.0) * 100.0,
            usedMain / (IdleMs / 1000.0) * 100.0, floorPercent, firstCheck * 1000.0);
        if (engine.isRinging())
            std::fprintf(stderr, "bench_engine: a bell rang during the idle measurement\n");
    }
    // (e) The next bell's words in their last minute: each second reads the whole grid, whose
    // only bell is in its last row. The bells themselves do not run: no sound plays.
    {
        Timetable timetable;
        BellGrid &grid = timetable.grid();
        fillGrid(grid, BellGrid::MaxRows, 8 * 60 + 1);
        for (int w = 0; w < BellGrid::Weekdays; ++w)
            grid.setPeriodText(7 * (BellGrid::MaxRows - 1) + w, QStringLiteral("第一节"),
                               BellGrid::Source::Program);
        timetable.setRunning(true);
        clock.setTime(8, 0, 0);
        constexpr int CountdownMs = 20000;
        NextBell next(timetable, clock);
        cpu = cpuSeconds();
        runFor(CountdownMs);
        const double used = cpuSeconds() - cpu;
        std::printf(
            "(e) the next bell's countdown, %d rows, %d s: %.1f ms of processor time = %.3f %% of one core"
            " (target <= 0.1 %%); floor, idle event loop: %.3f %%\n",
            BellGrid::MaxRows, CountdownMs / 1000, used * 1000.0, used / (CountdownMs / 1000.0) * 100.0,
            floorPercent);
        if (!next.text().contains(QStringLiteral("秒后")))
            std::fprintf(stderr, "bench_engine: the countdown was not in its last minute\n");
    }
    // (a) last: its twenty quick rings, each replacing the last sound, are not what a
    // school's day looks like to (b) and (c).
    // Floor for (a): a bare precise timer aimed at the next whole second.
    std::vector<double> floorLateness;
    for (int i = 0; i < Rings; ++i) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        const QDateTime start = QDateTime::currentDateTime();
        const QDateTime target = start.addMSecs(1000 - start.time().msec());
        timer.start(static_cast<int>(start.msecsTo(target)));
        waitFor(&timer, &QTimer::timeout, 3000);
        floorLateness.push_back(static_cast<double>(target.msecsTo(QDateTime::currentDateTime())));
    }

    // (a) Onset: a fresh engine each time, the clock three seconds before 08:00 so that a tick
    // prepares the bell, as in the program; the 4-second sound of each ring still plays when
    // the next one replaces it.
    std::vector<double> onsets;
    for (int i = 0; i < Rings; ++i) {
        Timetable timetable;
        BellGrid &grid = timetable.grid();
        fillGrid(grid, 1, 8 * 60, QStringLiteral("铃"));
        BellEngine engine(timetable, clock, &probe, nullptr, sounds);
        clock.setTime(7, 59, 57);
        engine.start();
        if (!waitFor(&engine, &BellEngine::soundStarted, 8000) || !probe.m_sourceSetAt.isValid()) {
            std::fprintf(stderr, "bench_engine: no ring at 08:00\n");
            return 1;
        }
        const QDateTime at = probe.m_sourceSetAt;
        onsets.push_back(static_cast<double>(QDateTime(at.date(), QTime(8, 0)).msecsTo(at)));
        probe.m_sourceSetAt = {};
    }
    const Spread onset = spread(onsets);
    const Spread floor = spread(floorLateness);
    std::printf(
        "(a) ring onset after hh:mm:00.000, %d rings: median %.0f ms, worst %.0f ms (target <= 20 ms);"
        " floor, bare precise timer: median %.0f ms, worst %.0f ms\n",
        Rings, onset.median, onset.worst, floor.median, floor.worst);

    // (d) After those quick rings, each replacing a sound still playing, idle must be the
    // ordinary idle of (c) again: nothing of them may keep waking the program.
    {
        Timetable timetable;
        fillGrid(timetable.grid(), 30, 12 * 60);
        BellEngine engine(timetable, clock, &realPlayer, nullptr, sounds);
        clock.setTime(8, 1, 0);
        // Let the last sound of (a) end first.
        runFor(8000);
        startAndCheckOnce(engine);
        constexpr int IdleMs = 20000;
        cpu = cpuSeconds();
        runFor(IdleMs);
        const double used = cpuSeconds() - cpu;
        std::printf(
            "(d) running without a ring after the %d quick rings of (a), 30 rows, %d s: %.3f %% of one core"
            " (target: the figure of (c))\n",
            Rings, IdleMs / 1000, used / (IdleMs / 1000.0) * 100.0);
    }
    return 0;
}
