// When a bell is heard, and what a long day of bells costs, on the real player and voice with
// a sound server (run it under scripts/sound-server.sh; `scripts/korvale.sh bench` does):
//  (a) onset: from hh:mm:00.000 to the first audible sample of the bell (speech off) or of
//      the spoken name (speech on), found in one recording of the null sink, beside a floor
//      in the same recording: a bare audio sink, opened ahead, handed the same bell's
//      samples at a precise timer's due moment 3 s before each bell. The bell's figure is
//      its lateness behind the floor (target <= 50 ms); the floor's own lateness is read on
//      the recording's clock, which is known to about ten milliseconds.
//  (b) a long run of bells with speech, the minutes driven by a fake clock while the sound
//      stays real: processor time and memory of the last twenty bells against the first
//      twenty, and the idle cost after them. Twenty bells in a row hold the same sounds and
//      names (four sounds, five names in turn), whose lengths set most of a bell's cost.
//  (c) the whole program on the system's clock, its bells on their own thread, with the
//      window's thread busy from 2 s before each bell's minute to 2 s after it: the bell
//      heard after hh:mm:00.000 behind the same floor, played 3 s before each minute while
//      the window's thread is still idle (target <= 50 ms, as idle).
// KORVALE_BENCH_ONSET_PARTS chooses some of them (for example "c"); all three by default.

#include "benchsounds.h"
#include "benchstats.h"
#include "fakeclock.h"
#include "shiftedclock.h"

#include "app/mainwindow.h"
#include "app/program.h"
#include "engine/bellengine.h"
#include "engine/espeakvoice.h"
#include "engine/preloadedsound.h"
#include "engine/qtsoundplayer.h"
#include "grid/bellgrid.h"
#include "grid/timetable.h"

#include <QApplication>
#include <QAudioSink>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace Korvale;
using Korvale::Bench::ShiftedClock;

using Korvale::Bench::findSounds;
using Korvale::Bench::Spread;
using Korvale::Bench::spread;

namespace {

constexpr int RecordRate = 48000;
// -40 dBFS: the first sample of a bell or a voice is well above it.
constexpr int AudibleLevel = 328;
constexpr int FloorLeadMs = 3000;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

int threadCount()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

void runFor(int msec)
{
    QEventLoop loop;
    QTimer::singleShot(msec, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds or timeoutMs passes; false on timeout.
template <typename Done> bool waitUntil(Done done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    poll.start(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// Milliseconds into 16-bit PCM (any rate and channel count) of its first audible sample.
double leadMs(const QByteArray &pcm, int rate, int channels)
{
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    for (qsizetype i = 0; i < count; ++i) {
        if (std::abs(static_cast<int>(samples[i])) > AudibleLevel)
            return static_cast<double>(i / channels) * 1000.0 / rate;
    }
    return -1;
}

// parec on the null sink's monitor: mono, 16-bit, 48 kHz.
class Recording
{
public:
    bool start(const QString &path)
    {
        m_path = path;
        m_parec.start(QStringLiteral("parec"),
                      {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                       QStringLiteral("vsink.monitor"), QStringLiteral("--file-format=wav"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                       QStringLiteral("--channels=1"), path});
        if (!m_parec.waitForStarted(10000))
            return false;
        // A sample reaches the file after it was played, never before: the earliest moment the
        // file's length allows is the best estimate of when its first sample was played.
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] {
            const qint64 frames = (QFileInfo(m_path).size() - WavHeaderBytes) / 2;
            if (frames <= 0)
                return;
            const double start = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) -
                                 static_cast<double>(frames) * 1000.0 / RecordRate;
            m_startMs = m_startMs == 0 ? start : std::min(m_startMs, start);
        });
        m_poll.start(5);
        return waitUntil([&] { return QFileInfo(path).size() > 48000; }, 20000);
    }

    // Stops recording and reads the samples.
    bool finish()
    {
        m_poll.stop();
        ::kill(static_cast<pid_t>(m_parec.processId()), SIGINT);
        m_parec.waitForFinished(10000);
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray all = file.readAll();
        const qsizetype data = all.indexOf("data");
        if (data < 0)
            return false;
        m_samples = all.mid(data + 8);
        return m_startMs != 0;
    }

    // Wall-clock ms (since the epoch) of the first audible sample at or after fromMs; -1 for none
    // before untilMs.
    double firstAudible(double fromMs, double untilMs) const
    {
        const auto *samples = reinterpret_cast<const qint16 *>(m_samples.constData());
        const qsizetype count = m_samples.size() / 2;
        const auto index = [&](double ms) {
            return std::clamp<qsizetype>(static_cast<qsizetype>((ms - m_startMs) * RecordRate / 1000.0), 0,
                                         count);
        };
        for (qsizetype i = index(fromMs), end = index(untilMs); i < end; ++i) {
            if (std::abs(static_cast<int>(samples[i])) > AudibleLevel)
                return m_startMs + static_cast<double>(i) * 1000.0 / RecordRate;
        }
        return -1;
    }

private:
    static constexpr qint64 WavHeaderBytes = 44;

    QString m_path;
    QProcess m_parec;
    QTimer m_poll;
    QByteArray m_samples;
    double m_startMs = 0;
};

// The floor: a bare sink opened ahead and handed the samples at a precise timer's due moment.
class BareSink
{
public:
    BareSink(const QByteArray &pcm, qint64 dueMs)
        : m_pcm(pcm), m_sink(QMediaDevices::defaultAudioOutput(), PreloadedSound::format())
    {
        m_device = m_sink.start();
        const qint64 wait = dueMs - QDateTime::currentMSecsSinceEpoch();
        QTimer::singleShot(static_cast<int>(std::max<qint64>(wait, 0)), Qt::PreciseTimer, &m_sink, [this] {
            if (m_device)
                m_device->write(m_pcm.left(std::min<qsizetype>(m_pcm.size(), m_sink.bytesFree())));
        });
    }

private:
    QByteArray m_pcm;
    QAudioSink m_sink;
    QIODevice *m_device = nullptr;
};

void setRow(BellGrid &grid, int row, int minuteOfDay, const QString &period, const QString &sound)
{
    grid.setHourText(row, QStringLiteral("%1").arg(minuteOfDay / 60, 2, 10, QLatin1Char('0')));
    grid.setMinuteText(row, QStringLiteral("%1").arg(minuteOfDay % 60, 2, 10, QLatin1Char('0')));
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        grid.setPeriodText(BellGrid::Weekdays * row + w, period, BellGrid::Source::Program);
        grid.setSoundText(BellGrid::Weekdays * row + w, sound, BellGrid::Source::Program);
    }
}

struct OnsetRun
{
    std::vector<double> behindFloor;
    std::vector<double> floor;
    // The bell heard behind the floor, less the delay its record gives (when the samples
    // began to flow): about 0 when the record tells when the bell was heard.
    std::vector<double> heardAfterRecord;
    int missing = 0;
};

// The shipped bell 上课 as the player decodes it; empty when it cannot be.
QByteArray decodedBell(const QString &sounds)
{
    PreloadedSound sound(sounds + QStringLiteral("/上课.mp3"));
    if (!waitUntil([&] { return sound.state() != PreloadedSound::State::Decoding; }, 20000) ||
        sound.state() != PreloadedSound::State::Ready)
        return {};
    return sound.pcm();
}

// Bells at successive minutes, each from a fresh engine on the shared player and voice, the
// clock ten seconds before the minute; the floor plays 3 s before each.
bool measureOnset(bool speak, int bells, const QString &sounds, QtSoundPlayer &player, EspeakVoice &voice,
                  const QString &wavPath, OnsetRun &run)
{
    ShiftedClock clock;
    const QByteArray floorPcm = decodedBell(sounds);
    if (floorPcm.isEmpty())
        return false;
    const double floorLead = leadMs(floorPcm, RecordRate, 2);
    const double bellLead =
        speak ? leadMs(voice.synthesize(QStringLiteral("第一节")), EspeakVoice::sampleRate(), 1) : floorLead;
    Recording recording;
    if (!recording.start(wavPath))
        return false;
    std::vector<qint64> dues;
    std::vector<int> recordedLate;
    for (int i = 0; i < bells; ++i) {
        const int minute = 8 * 60 + 1 + i;
        Timetable timetable;
        timetable.grid().appendRows(1);
        setRow(timetable.grid(), 0, minute, QStringLiteral("第一节"), QStringLiteral("上课"));
        BellEngine engine(timetable, clock, &player, &voice, sounds);
        engine.setSpeakFlag(speak);
        clock.setTime(minute / 60, minute % 60 - 1, 50);
        const QDateTime bellAt(clock.now().date(), QTime(minute / 60, minute % 60));
        const qint64 due = clock.realMsAt(bellAt);
        dues.push_back(due);
        engine.start();
        const BareSink floor(floorPcm, due - FloorLeadMs);
        bool started = false;
        int late = -1;
        QObject::connect(&engine, &BellEngine::soundStarted, &engine, [&] { started = true; });
        QObject::connect(&engine, &BellEngine::recorded, &engine, [&late](const RecordEntry &entry) {
            if (entry.isBell())
                late = entry.lateMs;
        });
        if (!waitUntil([&] { return started; }, 30000))
            return false;
        waitUntil([&] { return !player.isPlaying(); }, 20000);
        runFor(300);
        recordedLate.push_back(late);
    }
    if (!recording.finish())
        return false;
    for (size_t i = 0; i < dues.size(); ++i) {
        const qint64 due = dues[i];
        const double floorDue = static_cast<double>(due - FloorLeadMs);
        const double floorHeard = recording.firstAudible(floorDue - 200, floorDue + 1000);
        const double bellHeard =
            recording.firstAudible(static_cast<double>(due) - 200, static_cast<double>(due) + 2000);
        if (floorHeard < 0 || bellHeard < 0) {
            std::fprintf(stderr, "bench_onset: %s not found in the recording\n",
                         floorHeard < 0 ? "a floor" : "a bell");
            ++run.missing;
            continue;
        }
        run.floor.push_back(floorHeard - floorLead - floorDue);
        const double behind = (bellHeard - bellLead) - (floorHeard - floorLead) - FloorLeadMs;
        run.behindFloor.push_back(behind);
        // With speech the record's delay is the bell's sound after the name, not the name.
        if (!speak && recordedLate[i] >= 0)
            run.heardAfterRecord.push_back(behind - recordedLate[i]);
    }
    return true;
}

struct BusyRun
{
    // Each bell's first audible sample after its minute, less the silence its file begins
    // with, on the recording's clock.
    std::vector<double> heard;
    // The same behind the floor, played 3 s before each minute while the window's thread is
    // still idle: the recording clock's own error cancels.
    std::vector<double> behindFloor;
};

// The program with a group of bells a minute apart, the first at least 15 s away; the window's
// thread spins, handling nothing, across each bell's minute.
bool measureBusyWindow(int bells, const QString &sounds, const QString &wavPath, BusyRun &run)
{
    QTemporaryDir programDir;
    QDir(programDir.path()).mkdir(QStringLiteral("mp3"));
    if (!QFile::copy(sounds + QStringLiteral("/上课.mp3"),
                     programDir.filePath(QStringLiteral("mp3/上课.mp3"))))
        return false;
    const QByteArray pcm = decodedBell(sounds);
    if (pcm.isEmpty())
        return false;
    const double lead = leadMs(pcm, RecordRate, 2);

    Korvale::Program program(programDir.path());
    program.start();
    QDateTime first = QDateTime::currentDateTime();
    first.setTime(QTime(first.time().hour(), first.time().minute()));
    first = first.addSecs(QDateTime::currentDateTime().secsTo(first.addSecs(60)) < 15 ? 120 : 60);
    BellGrid &grid = program.timetable().grid();
    grid.appendRows(bells);
    for (int i = 0; i < bells; ++i) {
        const QTime at = first.addSecs(60 * i).time();
        setRow(grid, i, at.hour() * 60 + at.minute(), QStringLiteral("第一节"), QStringLiteral("上课"));
    }
    Recording recording;
    if (!recording.start(wavPath))
        return false;
    program.window().clickRunButton();
    std::vector<qint64> dues;
    for (int i = 0; i < bells; ++i) {
        const qint64 due = first.addSecs(60 * i).toMSecsSinceEpoch();
        dues.push_back(due);
        waitUntil([due] { return QDateTime::currentMSecsSinceEpoch() >= due - FloorLeadMs - 500; }, 70000);
        const BareSink floor(pcm, due - FloorLeadMs);
        waitUntil([due] { return QDateTime::currentMSecsSinceEpoch() >= due - 2000; }, 70000);
        while (QDateTime::currentMSecsSinceEpoch() < due + 2000) {
        }
        runFor(3000);
    }
    if (!recording.finish())
        return false;
    for (const qint64 due : dues) {
        const double at =
            recording.firstAudible(static_cast<double>(due) - 200, static_cast<double>(due) + 2000);
        if (at < 0)
            continue;
        run.heard.push_back(at - lead - static_cast<double>(due));
        const double floorDue = static_cast<double>(due - FloorLeadMs);
        const double floorHeard = recording.firstAudible(floorDue - 200, floorDue + 1000);
        if (floorHeard >= 0)
            run.behindFloor.push_back(at - floorHeard - FloorLeadMs);
    }
    return true;
}

// A whole turn of the long run's four sounds and five names.
constexpr int CompareBells = 20;

struct BellCost
{
    double cpuMs = 0;
    double wallMs = 0;
    double residentMb = 0;
    int threads = 0;
    double idlePercent = -1;
};

// One engine through a school day of bells a minute apart; the fake clock jumps to a few
// seconds before each minute and stands still while the sound plays in real time.
bool longRun(int bells, const QString &sounds, QtSoundPlayer &player, EspeakVoice &voice,
             std::vector<BellCost> &costs)
{
    const QStringList names = {QStringLiteral("上课"), QStringLiteral("下课"), QStringLiteral("铃"),
                               QStringLiteral("预")};
    const QStringList periods = {QStringLiteral("第一节"), QStringLiteral("第二节"), QStringLiteral("第三节"),
                                 QStringLiteral("第四节"), QStringLiteral("第五节")};
    const QDate day = QDate::currentDate();
    FakeClock clock(QDateTime(day, QTime(7, 58)));
    Timetable timetable;
    timetable.grid().appendRows(bells);
    for (int i = 0; i < bells; ++i)
        setRow(timetable.grid(), i, 8 * 60 + i, periods.at(i % periods.size()), names.at(i % names.size()));
    BellEngine engine(timetable, clock, &player, &voice, sounds);
    engine.setSpeakFlag(true);
    engine.start();
    int finished = 0;
    QObject::connect(&engine, &BellEngine::ringFinished, &engine, [&] { ++finished; });
    bool soundStarted = false;
    QObject::connect(&engine, &BellEngine::soundStarted, &engine, [&] { soundStarted = true; });
    for (int i = 0; i < bells; ++i) {
        const QDateTime minute(day, QTime(8, 0).addSecs(60LL * i));
        const double cpu = cpuSeconds();
        const qint64 wallStart = QDateTime::currentMSecsSinceEpoch();
        clock.advanceTo(minute.addSecs(-7));
        // Decoding and opening the streams take real time.
        runFor(300);
        soundStarted = false;
        clock.advanceTo(minute.addMSecs(BellEngine::TickDelayMs));
        if (!waitUntil([&] { return soundStarted; }, 30000))
            return false;
        waitUntil([&] { return !player.isPlaying(); }, 30000);
        runFor(200);
        clock.advance(BellEngine::HoldMs);
        if (finished != i + 1)
            return false;
        BellCost cost;
        cost.cpuMs = (cpuSeconds() - cpu) * 1000.0;
        cost.wallMs = static_cast<double>(QDateTime::currentMSecsSinceEpoch() - wallStart);
        cost.residentMb = residentMb();
        cost.threads = threadCount();
        // Between bells: what the last one left behind.
        if (i < CompareBells || i >= bells - CompareBells) {
            const double idleCpu = cpuSeconds();
            runFor(3000);
            cost.idlePercent = (cpuSeconds() - idleCpu) / 3.0 * 100.0;
        }
        costs.push_back(cost);
    }
    return true;
}

void printCosts(const char *what, const std::vector<BellCost> &costs, size_t from, size_t to)
{
    double cpu = 0;
    double wall = 0;
    double idle = 0;
    for (size_t i = from; i < to; ++i) {
        cpu += costs[i].cpuMs;
        wall += costs[i].wallMs;
        idle += costs[i].idlePercent;
    }
    const auto n = static_cast<double>(to - from);
    std::printf(
        "    %s (bells %zu-%zu): %.1f ms of processor time per bell = %.2f %% of a core over the bell;"
        " idle after each %.3f %%; resident %.1f MB after the last; %d threads\n",
        what, from + 1, to, cpu / n, cpu / wall * 100.0, idle / n, costs[to - 1].residentMb,
        costs[to - 1].threads);
}

bool measureOnsets(const QString &sounds, QtSoundPlayer &player, EspeakVoice &voice, const QTemporaryDir &dir)
{
    constexpr int Bells = 7;
    for (const bool speak : {false, true}) {
        OnsetRun run;
        if (!measureOnset(speak, Bells, sounds, player, voice,
                          dir.filePath(speak ? QStringLiteral("on.wav") : QStringLiteral("off.wav")), run)) {
            std::fprintf(stderr, "bench_onset: the onset run failed\n");
            return false;
        }
        const Spread behind = spread(run.behindFloor);
        const Spread floor = spread(run.floor);
        const Spread afterRecord = spread(run.heardAfterRecord);
        std::printf(
            "(a) %s heard after hh:mm:00.000, behind the floor, %zu bells: median %.0f ms, worst %.0f ms"
            " (target <= 50 ms); floor, a bare sink handed the samples at its moment: median %.0f ms,"
            " worst %.0f ms%s\n",
            speak ? "speech on, the spoken name" : "speech off, the bell", run.behindFloor.size(),
            behind.median, behind.worst, floor.median, floor.worst,
            run.missing > 0 ? qPrintable(QStringLiteral("; %1 not heard").arg(run.missing)) : "");
        if (!speak)
            std::printf("    behind the floor less the delay in its record (when the samples began to flow),"
                        " %zu bells: median %.0f ms, worst %.0f ms\n",
                        run.heardAfterRecord.size(), afterRecord.median, afterRecord.worst);
        std::fflush(stdout);
    }
    return true;
}

bool measureLongRun(const QString &sounds, QtSoundPlayer &player, EspeakVoice &voice)
{
    const double idleCpu = cpuSeconds();
    runFor(10000);
    const double ordinaryIdle = (cpuSeconds() - idleCpu) / 10.0 * 100.0;

    constexpr int LongBells = 64;
    const int threadsBefore = threadCount();
    std::vector<BellCost> costs;
    if (!longRun(LongBells, sounds, player, voice, costs)) {
        std::fprintf(stderr, "bench_onset: the long run stopped at bell %zu\n", costs.size() + 1);
        return false;
    }
    std::printf(
        "(b) %d bells a minute apart with speech, one engine, player and voice (fake clock, real sound);"
        " idle before them %.3f %%, %d threads:\n",
        LongBells, ordinaryIdle, threadsBefore);
    printCosts("first twenty", costs, 0, CompareBells);
    printCosts("last twenty ", costs, costs.size() - CompareBells, costs.size());
    std::printf("    resident after every tenth bell:");
    for (size_t i = 9; i < costs.size(); i += 10)
        std::printf(" %.1f", costs[i].residentMb);
    std::printf(" MB\n");
    std::fflush(stdout);
    return true;
}

bool measureBusy(const QString &sounds, const QTemporaryDir &dir)
{
    constexpr int BusyBells = 5;
    BusyRun busyRun;
    if (!measureBusyWindow(BusyBells, sounds, dir.filePath(QStringLiteral("busy.wav")), busyRun)) {
        std::fprintf(stderr, "bench_onset: the busy window's run failed\n");
        return false;
    }
    const Spread busy = spread(busyRun.behindFloor);
    const Spread heard = spread(busyRun.heard);
    std::printf("(c) the program, its window's thread busy across the minute: the bell heard after"
                " hh:mm:00.000 behind the floor, %zu of %d bells: median %.0f ms, worst %.0f ms"
                " (target <= 50 ms); on the recording's clock: median %.0f ms, worst %.0f ms\n",
                busyRun.behindFloor.size(), BusyBells, busy.median, busy.worst, heard.median, heard.worst);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString sounds = findSounds(app.arguments());
    if (sounds.isEmpty())
        return 1;
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    pactl.waitForFinished(10000);
    if (QMediaDevices::audioOutputs().isEmpty() || pactl.exitStatus() != QProcess::NormalExit ||
        pactl.exitCode() != 0) {
        std::fprintf(
            stderr, "bench_onset: needs a sound server with the null sink vsink (scripts/sound-server.sh)\n");
        return 1;
    }
    QTemporaryDir dir;
    QtSoundPlayer player;
    EspeakVoice voice;
    if (!voice.isAvailable()) {
        std::fprintf(stderr, "bench_onset: no speech voice\n");
        return 1;
    }
    const QString parts = qEnvironmentVariable("KORVALE_BENCH_ONSET_PARTS", QStringLiteral("abc"));
    if (parts.contains(QLatin1Char('a')) && !measureOnsets(sounds, player, voice, dir))
        return 1;
    if (parts.contains(QLatin1Char('b')) && !measureLongRun(sounds, player, voice))
        return 1;
    if (parts.contains(QLatin1Char('c')) && !measureBusy(sounds, dir))
        return 1;
    return 0;
}
