#pragma once

#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "soundfolders.h"
#include "soundplayer.h"
#include "speechvoice.h"
#include "store/recordentry.h"

#include <QDate>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Korvale {

class Clock;
class ClockTimer;

// Turns the timetable's grid into sound. While running, it checks the grid just after every
// whole second of the wall clock; at the minute of a row it rings that row's cell for
// today: the cell shakes, its period name is spoken (when the speak flag is set), its
// sound plays, and the ring holds for 20 s from the start of the sound. Nothing here
// waits: a ring is a sequence of states driven by timers of the injected clock.
// A few seconds before a bell's minute its sound is loaded and its name synthesised, so
// that at the minute only starting them remains. Each bell, each missed bell and each
// start and stop is reported through recorded(); the engine itself shows nothing.
// The engine never reads the grid where it rings: on every change the grid's thread builds
// an immutable plan of what can ring and posts it to the engine's thread, so the engine may
// live on a thread of its own while the window is busy. Its commands (start, stop, the
// settings, what to remember) may come from any thread: from another they are posted to
// the engine's own, in the order given. What it reports is read on its own thread.
class BellEngine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BellEngine)

public:
    static constexpr int HoldMs = 20000;
    static constexpr int SpeechBoundMs = 30000;
    static constexpr int ShakeIntervalMs = 50;
    static constexpr int ShakeOffsetTwips = 30;
    static constexpr int Volume = 100;
    // How long after each whole second the check runs: a timer never fires early
    // enough to land in the second before.
    static constexpr int TickDelayMs = 2;
    // How long before its minute a bell is prepared.
    static constexpr int PrepareAheadMs = 8000;
    // A bell's record is written as soon as its sound flows, or this long after the sound was
    // started when the player has not said so; a fault the player reports within this time
    // amends the record.
    static constexpr int SettleMs = 1500;
    // Differences between the clocks smaller than this are scheduling, not a jump.
    static constexpr int JumpToleranceMs = 2000;
    // Missed bells are looked for at most this far back.
    static constexpr qint64 MissedWindowMs = 24LL * 3600 * 1000;
    // A bell whose minute began while the engine could not look (frozen, asleep, or the
    // clock stepped over it) rings only this long into its minute; later it is missed: a
    // bell in the middle of a lesson is worse than none.
    static constexpr int LateLimitMs = 5000;

    enum class Phase { Idle, Speaking, Holding };

    // The row the check matched last and the date and minute in which it matched.
    struct Match
    {
        int row = -1;
        QDate date;
        int minute = -1;

        bool operator==(const Match &) const = default;
    };

    // One bell: the first row at a minute whose cell for that day has a period name.
    struct Bell
    {
        QDate date;
        int minute = -1;
        int row = -1;
        int cell = -1;
        int weekday = -1;
        QString period;
        QString sound;

        bool operator==(const Bell &) const = default;
    };

    // The grid column that rings on a date (0 Sunday .. 6 Saturday), or -1 for none.
    using DayColumn = std::function<int(const QDate &)>;

    // What can ring, as the grid's thread saw it last: each row's minute and its cells'
    // period and sound names, and the column that rings on each day around the day it was
    // made. Never changed once posted.
    struct Plan
    {
        struct Row
        {
            std::optional<int> minutes;
            std::array<QString, 7> periods;
            std::array<QString, 7> sounds;
        };
        std::vector<Row> rows;
        QHash<QDate, int> columns;
    };
    // The days around the plan's day whose columns it holds.
    static constexpr int PlanDaysBefore = 1;
    static constexpr int PlanDaysAfter = 6;

    // player and voice may be null (nothing plays, nothing is spoken).
    BellEngine(Timetable &timetable, Clock &clock, SoundPlayer *player, SpeechVoice *voice,
               const QString &mp3Folder, QObject *parent = nullptr);
    // Sounds are looked up in the folders in order; the first that holds the name plays.
    BellEngine(Timetable &timetable, Clock &clock, SoundPlayer *player, SpeechVoice *voice,
               const SoundFolders &soundFolders, QObject *parent = nullptr);
    ~BellEngine() override;

    // The engine's running flag; start() and stop() pass it on to the timetable.
    bool isRunning() const;
    // Each of them recolours the grid; a ring in progress goes on to its end.
    void start();
    void stop();
    void toggle();
    // A start the program owed since `since` but could not make on time (its store was
    // locked): every bell from that minute up to and including the present one is recorded
    // as missed, with why, and never rings late; then the bells start.
    void startLate(const QDateTime &since, const QString &why);

    // The operator rings a sound by hand (立即响铃): it plays at once, without a period name,
    // and replaces what plays, a sound rung by hand before it too. The record gets a
    // "手动响铃" event with the sound and the time, never a bell's minute: the scheduled
    // bell of that minute still rings, as scheduled, also after a restart.
    void ringNow(const QString &soundName);
    // Plays a sound once for the operator to hear (试听); nothing is recorded. A bell that is
    // ringing is never cut short for it: then nothing plays.
    void preview(const QString &soundName);

    // The voice may come later than the engine (it is set up after the first frame).
    void setVoice(SpeechVoice *voice);

    bool speakFlag() const { return m_speakFlag; }
    void setSpeakFlag(bool speak);
    // The group named in the record of each bell.
    void setGroupName(const QString &name);
    // Which column rings on a date; the weekday's by default. Called on the grid's thread,
    // which is also where the function runs.
    void setDayColumn(DayColumn dayColumn);
    // The column the plan holds for a date.
    int dayColumn(const QDate &date) const;
    // What decides the columns changed (the school calendar): a new plan follows. Safe from
    // any thread.
    void refreshPlan();
    // A plan made on the grid's thread; the engine's own thread takes it.
    void setPlan(std::shared_ptr<const Plan> plan);
    std::shared_ptr<const Plan> plan() const
    {
        syncPlan();
        return m_plan;
    }
    // Minutes (RecordEntry::minuteKey) already rung or recorded, by an earlier run: they
    // never ring again.
    void remember(const QSet<qint64> &minuteKeys);
    // The machine is about to sleep (true) or has woken (false).
    void setSleeping(bool sleeping);
    // The sound outputs changed: what was prepared is prepared again.
    void invalidatePrepared();

    Phase phase() const { return m_phase; }
    bool isRinging() const { return m_phase != Phase::Idle; }
    // The cell rung last (-1 before the first ring); it may no longer exist.
    int ringCell() const { return m_ringCell; }
    int lastRow() const { return m_lastMatch.row; }
    const Match &lastMatch() const { return m_lastMatch; }
    // The bell whose sound is loaded for its coming minute, if any.
    const std::optional<Bell> &preparedBell() const { return m_prepared; }
    // The once-a-second look at the clock runs exactly while the bells run.
    bool isCheckTimerActive() const;
    const SoundFolders &soundFolders() const { return m_soundFolders; }

    // The bell at a date and minute of the day, without looking at what has rung.
    std::optional<Bell> bellAt(const QDate &date, int minute) const;

    // The file that plays for a sound name: folder/<name>.mp3 when that path, with links
    // resolved, lies inside the folder; empty otherwise ("../x" never leaves the folder).
    static QString soundFilePath(const QString &mp3Folder, const QString &soundName);

signals:
    void ringStarted(int cell);
    void speechStarted(int cell, const QString &text);
    // The player has been given its source; filePath is empty when nothing could play.
    void soundStarted(int cell, const QString &filePath);
    // The horizontal offset of cell k's picture, sound-name box and period box.
    void shakeChanged(int cell, int offsetTwips);
    void ringFinished(int cell);
    void lastRowChanged(int row);
    // The first check of a date is about to look for its bells: what decides that date's
    // rows and column (the school calendar's plan) is brought up to date by the receiver
    // before the check goes on, so a bell at 00:00 rings the new day's timetable.
    void dayBegins(const QDate &date);
    // A bell's outcome, a missed bell or a start or stop, for the bell record.
    void recorded(const RecordEntry &entry);
    // A sound rung by hand, or played as a preview, has been given to the player; filePath
    // is empty when nothing could play.
    void playedByHand(const QString &soundName, const QString &filePath, bool preview);
    // One check has run (once a second while running): whoever watches for a hang sees it.
    void checked();

private:
    // From another thread, the call is posted to the engine's own: true when it was.
    template <typename Call> bool postedFromElsewhere(Call call)
    {
        if (QThread::currentThread() == thread())
            return false;
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
        return true;
    }

    void onCheckTimeout();
    void onShakeTimeout();
    void onSpeechFlowing();
    void onSpeechFinished();
    void onSpeechFailed(const QString &message);
    void onSpeechBoundTimeout();
    void onHoldTimeout();
    void onPlayerError(const QString &message);
    void onSoundFlowing(bool fromFile);
    // The ring is heard from now: its delay is noted and its row written.
    void noteHeard();

    void armCheckTimer(const QDateTime &now);
    void lookForGap(const QDateTime &now);
    void recordMissed(const QDateTime &after, const QDateTime &before, BellOutcome reason,
                      const QString &detail = {});
    bool missedInGap(const Bell &bell, const QDateTime &now) const;
    void check(const QDateTime &now);
    void prepareNext(const QDateTime &now);
    // Loads the prepared bell's sound (nothing when none is prepared).
    void preloadPrepared();
    // Plays a sound by hand; returns the file played, or why nothing could play.
    QString playByHand(const QString &soundName, QString *problem);
    void ring(const Bell &bell);
    void endSpeech();
    void startSound();
    void settleRecord();
    void writeRingRecord();
    void endRingRecord();
    void finishRing();
    void recordEvent(BellOutcome outcome);
    void forgetOldMinutes(const QDate &today);
    QString cellText(bool sound) const;
    std::shared_ptr<const Plan> makePlan() const;
    void showRunning(bool running);
    void markPlanStale();
    void syncPlan() const;
    void publishPlan();
    RecordEntry entryFor(const Bell &bell, BellOutcome outcome) const;

    Timetable &m_timetable;
    BellGrid &m_grid;
    // Mutable: a const look at the plan on the grid's own thread first takes in its changes.
    mutable std::shared_ptr<const Plan> m_plan;
    // Read and written on the grid's thread only.
    mutable bool m_planStale = false;
    std::vector<QMetaObject::Connection> m_gridWatch;
    Clock &m_clock;
    QPointer<SoundPlayer> m_player;
    QPointer<SpeechVoice> m_voice;
    SoundFolders m_soundFolders;
    QString m_groupName;
    DayColumn m_dayColumn;
    std::unique_ptr<ClockTimer> m_checkTimer;
    std::unique_ptr<ClockTimer> m_shakeTimer;
    std::unique_ptr<ClockTimer> m_speechBound;
    std::unique_ptr<ClockTimer> m_holdTimer;
    std::unique_ptr<ClockTimer> m_settleTimer;

    // The engine's own view of the running flag, so that a start or stop is recorded once.
    bool m_running = false;
    bool m_speakFlag = false;
    bool m_playerPrepared = false;
    bool m_sleepSeen = false;
    // The player plays a sound rung by hand or a preview: what it reports is not the bell's.
    bool m_byHand = false;
    Phase m_phase = Phase::Idle;
    int m_ringCell = -1;
    int m_shakeOffset = 0;
    Match m_lastMatch;
    Match m_ringMatch;
    // Every minute of today and yesterday that rang or was recorded.
    QSet<qint64> m_handled;
    QDate m_forgotten;
    QDate m_dayBegun;
    std::optional<Bell> m_prepared;
    // The ringing bell's record, from the ring's start to its end: written once, then amended.
    std::optional<RecordEntry> m_ringEntry;
    // The ring's record as last written, none yet: it is amended only with news.
    std::optional<RecordEntry> m_ringWritten;
    bool m_ringFlowed = false;
    // The last tick, on all three clocks, to find gaps between ticks.
    QDateTime m_lastTickWall;
    qint64 m_lastTickMonotonic = 0;
    qint64 m_lastTickBoot = 0;
    QDateTime m_stoppedAt;
    // The last gap since the start: the wall time of the tick before it (invalid when the clock
    // was set back: any earlier minute may have been stepped over) and of the tick after it.
    // A minute that began in it was never looked at in time; one the operator started the
    // bells in was.
    QDateTime m_gapFrom;
    QDateTime m_gapTo;
    BellOutcome m_gapReason = BellOutcome::MissedNotRunning;
    QString m_gapDetail;
};

} // namespace Korvale
