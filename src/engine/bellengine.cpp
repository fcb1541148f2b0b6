#include "bellengine.h"

#include "clock.h"

#include <QThread>
#include <algorithm>
#include <utility>

namespace Korvale {

namespace {

int minuteOfDay(const QDateTime &when)
{
    return 60 * when.time().hour() + when.time().minute();
}

qint64 keyOf(const QDateTime &when)
{
    return RecordEntry::minuteKey(when.date(), minuteOfDay(when));
}

} // namespace

BellEngine::BellEngine(Timetable &timetable, Clock &clock, SoundPlayer *player, SpeechVoice *voice,
                       const QString &mp3Folder, QObject *parent)
    : BellEngine(timetable, clock, player, voice, SoundFolders({mp3Folder}), parent)
{
}

BellEngine::BellEngine(Timetable &timetable, Clock &clock, SoundPlayer *player, SpeechVoice *voice,
                       const SoundFolders &soundFolders, QObject *parent)
    : QObject(parent), m_timetable(timetable), m_grid(timetable.grid()), m_clock(clock), m_player(player),
      m_soundFolders(soundFolders), m_checkTimer(clock.createTimer()), m_shakeTimer(clock.createTimer()),
      m_speechBound(clock.createTimer()), m_holdTimer(clock.createTimer()), m_settleTimer(clock.createTimer())
{
    connect(m_checkTimer.get(), &ClockTimer::timeout, this, &BellEngine::onCheckTimeout);
    connect(m_shakeTimer.get(), &ClockTimer::timeout, this, &BellEngine::onShakeTimeout);
    connect(m_speechBound.get(), &ClockTimer::timeout, this, &BellEngine::onSpeechBoundTimeout);
    connect(m_holdTimer.get(), &ClockTimer::timeout, this, &BellEngine::onHoldTimeout);
    connect(m_settleTimer.get(), &ClockTimer::timeout, this, &BellEngine::settleRecord);
    setVoice(voice);
    // Made here, on the grid's thread; from now on the grid's changes are posted.
    m_plan = makePlan();
    m_gridWatch.push_back(connect(&m_grid, &BellGrid::rowCountChanged, &m_grid, [this] { markPlanStale(); }));
    m_gridWatch.push_back(connect(&m_grid, &BellGrid::rowsChanged, &m_grid, [this] { markPlanStale(); }));
    if (m_player) {
        connect(m_player, &SoundPlayer::errorOccurred, this, &BellEngine::onPlayerError);
        connect(m_player, &SoundPlayer::soundFlowing, this, &BellEngine::onSoundFlowing);
    }
}

BellEngine::~BellEngine()
{
    for (const QMetaObject::Connection &connection : m_gridWatch)
        disconnect(connection);
    if (m_phase == Phase::Speaking && m_voice)
        m_voice->stop();
}

void BellEngine::setVoice(SpeechVoice *voice)
{
    const QPointer<SpeechVoice> guarded(voice);
    if (postedFromElsewhere([this, guarded] { setVoice(guarded); }))
        return;
    if (m_voice == voice)
        return;
    if (m_voice) {
        if (m_phase == Phase::Speaking)
            m_voice->stop();
        disconnect(m_voice, nullptr, this, nullptr);
    }
    m_voice = voice;
    if (m_voice) {
        connect(m_voice, &SpeechVoice::flowing, this, &BellEngine::onSpeechFlowing);
        connect(m_voice, &SpeechVoice::finished, this, &BellEngine::onSpeechFinished);
        connect(m_voice, &SpeechVoice::failed, this, &BellEngine::onSpeechFailed);
    }
    // The new voice has prepared nothing yet.
    m_prepared.reset();
    // A ring that was speaking goes on to its sound.
    if (m_phase == Phase::Speaking)
        endSpeech();
}

void BellEngine::setDayColumn(DayColumn dayColumn)
{
    m_dayColumn = std::move(dayColumn);
    publishPlan();
}

int BellEngine::dayColumn(const QDate &date) const
{
    syncPlan();
    // A day the plan does not reach (the clock moved far since it was made) rings by its
    // weekday until the next plan comes.
    return m_plan->columns.value(date, date.dayOfWeek() % 7);
}

std::shared_ptr<const BellEngine::Plan> BellEngine::makePlan() const
{
    auto plan = std::make_shared<Plan>();
    const int rows = m_grid.rowCount();
    plan->rows.resize(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        Plan::Row &row = plan->rows[static_cast<size_t>(r)];
        row.minutes = m_grid.rowMinutes(r);
        for (int w = 0; w < BellGrid::Weekdays; ++w) {
            const GridCell &cell = m_grid.cell(BellGrid::Weekdays * r + w);
            row.periods.at(static_cast<size_t>(w)) = cell.period;
            row.sounds.at(static_cast<size_t>(w)) = cell.sound;
        }
    }
    const QDate today = m_clock.now().date();
    for (int day = -PlanDaysBefore; day <= PlanDaysAfter; ++day) {
        const QDate date = today.addDays(day);
        const int column = m_dayColumn ? m_dayColumn(date) : date.dayOfWeek() % 7;
        plan->columns.insert(date, column >= 0 && column < BellGrid::Weekdays ? column : -1);
    }
    return plan;
}

void BellEngine::markPlanStale()
{
    // Loading a group changes every box of every row: one plan follows, once the grid's
    // thread is done.
    if (std::exchange(m_planStale, true))
        return;
    const QPointer<BellEngine> engine(this);
    QMetaObject::invokeMethod(
        &m_grid,
        [engine] {
            if (engine && engine->m_planStale)
                engine->publishPlan();
        },
        Qt::QueuedConnection);
}

void BellEngine::syncPlan() const
{
    // Sharing the grid's thread, the engine need not wait for a change to be posted.
    if (QThread::currentThread() != m_grid.thread() || !m_planStale)
        return;
    m_planStale = false;
    m_plan = makePlan();
}

void BellEngine::publishPlan()
{
    m_planStale = false;
    std::shared_ptr<const Plan> plan = makePlan();
    // At once when the engine shares the grid's thread; posted when it has its own.
    QMetaObject::invokeMethod(this, [this, plan] { setPlan(plan); });
}

void BellEngine::refreshPlan()
{
    const QPointer<BellEngine> engine(this);
    QMetaObject::invokeMethod(&m_grid, [engine] {
        if (engine)
            engine->publishPlan();
    });
}

void BellEngine::setPlan(std::shared_ptr<const Plan> plan)
{
    if (plan)
        m_plan = std::move(plan);
}

void BellEngine::setSpeakFlag(bool speak)
{
    if (postedFromElsewhere([this, speak] { setSpeakFlag(speak); }))
        return;
    m_speakFlag = speak;
}

void BellEngine::setGroupName(const QString &name)
{
    if (postedFromElsewhere([this, name] { setGroupName(name); }))
        return;
    m_groupName = name;
}

void BellEngine::remember(const QSet<qint64> &minuteKeys)
{
    if (postedFromElsewhere([this, minuteKeys] { remember(minuteKeys); }))
        return;
    m_handled.unite(minuteKeys);
}

void BellEngine::setSleeping(bool sleeping)
{
    if (postedFromElsewhere([this, sleeping] { setSleeping(sleeping); }))
        return;
    if (sleeping) {
        m_sleepSeen = true;
        return;
    }
    // Awake: look at the clock now rather than at the next whole second.
    if (m_running)
        m_checkTimer->start(0);
}

void BellEngine::invalidatePrepared()
{
    if (postedFromElsewhere([this] { invalidatePrepared(); }))
        return;
    if (m_player && m_prepared)
        m_player->preload({});
    m_prepared.reset();
}

bool BellEngine::isRunning() const
{
    return m_running;
}

void BellEngine::showRunning(bool running)
{
    // The grid recolours on its own thread, late if that thread is busy.
    Timetable *timetable = &m_timetable;
    QMetaObject::invokeMethod(timetable, [timetable, running] { timetable->setRunning(running); });
}

bool BellEngine::isCheckTimerActive() const
{
    return m_checkTimer->isActive();
}

void BellEngine::start()
{
    if (postedFromElsewhere([this] { start(); }))
        return;
    syncPlan();
    if (!m_running) {
        m_running = true;
        const QDateTime now = m_clock.now();
        recordEvent(BellOutcome::BellsStarted);
        // The program was running all along: what fell due while the bells were off is
        // provably missed. Before the first start nothing is known.
        if (m_stoppedAt.isValid())
            recordMissed(m_stoppedAt, now, BellOutcome::MissedNotRunning);
        m_lastTickWall = now;
        m_lastTickMonotonic = m_clock.monotonicMs();
        m_lastTickBoot = m_clock.sinceBootMs();
        m_gapFrom = QDateTime();
        m_gapTo = QDateTime();
        armCheckTimer(now);
    }
    showRunning(true);
}

void BellEngine::startLate(const QDateTime &since, const QString &why)
{
    if (postedFromElsewhere([this, since, why] { startLate(since, why); }))
        return;
    syncPlan();
    if (!m_running) {
        // The minutes are exclusive bounds: one minute more on each side takes both in.
        recordMissed(since.addSecs(-60), m_clock.now().addSecs(60), BellOutcome::MissedNotRunning, why);
    }
    start();
}

void BellEngine::stop()
{
    if (postedFromElsewhere([this] { stop(); }))
        return;
    if (m_running) {
        m_running = false;
        m_checkTimer->stop();
        m_stoppedAt = m_clock.now();
        invalidatePrepared();
        recordEvent(BellOutcome::BellsStopped);
    }
    showRunning(false);
}

void BellEngine::toggle()
{
    if (postedFromElsewhere([this] { toggle(); }))
        return;
    if (isRunning())
        stop();
    else
        start();
}

void BellEngine::armCheckTimer(const QDateTime &now)
{
    m_checkTimer->start(1000 - now.time().msec() + TickDelayMs);
}

void BellEngine::onCheckTimeout()
{
    syncPlan();
    const QDateTime now = m_clock.now();
    armCheckTimer(now);
    lookForGap(now);
    if (std::exchange(m_dayBegun, now.date()) != now.date()) {
        emit dayBegins(now.date());
        refreshPlan();
    }
    // Checks that fall due during a ring are skipped, not queued.
    if (m_phase == Phase::Idle)
        check(now);
    prepareNext(now);
    // Once, after the check: making a player takes a tenth of a second, which belongs
    // neither in start-up nor in a bell's onset.
    if (!m_playerPrepared && m_player) {
        m_playerPrepared = true;
        m_player->prepare();
    }
    emit checked();
}

void BellEngine::lookForGap(const QDateTime &now)
{
    const qint64 monotonic = m_clock.monotonicMs();
    const qint64 boot = m_clock.sinceBootMs();
    if (m_lastTickWall.isValid()) {
        // Between two ticks the monotonic clock counts the time the program could have run,
        // the boot clock adds the machine's sleep, and the wall clock adds any change of the
        // system time. A frozen program (stopped, or its thread held up) sees all three move
        // together, but a tick far later than the second it was due.
        const qint64 ran = monotonic - m_lastTickMonotonic;
        const qint64 slept = std::max<qint64>(boot - m_lastTickBoot - ran, 0);
        const qint64 wall = m_lastTickWall.msecsTo(now);
        const qint64 stepped = wall - ran - slept;
        if (std::abs(wall - ran) > JumpToleranceMs)
            invalidatePrepared();
        const bool asleep = m_sleepSeen || slept > JumpToleranceMs;
        const bool jumped = std::abs(stepped) > JumpToleranceMs;
        const bool frozen = ran > 1000 + JumpToleranceMs;
        if (asleep || jumped || frozen) {
            m_gapDetail.clear();
            if (asleep) {
                m_gapReason = BellOutcome::MissedAsleep;
            } else if (jumped) {
                m_gapReason = BellOutcome::MissedClockJumped;
            } else {
                m_gapReason = BellOutcome::MissedNotRunning;
                m_gapDetail = QStringLiteral("程序停顿 %1 秒").arg((ran + 500) / 1000);
            }
            m_gapFrom = stepped < -JumpToleranceMs ? QDateTime() : m_lastTickWall;
            m_gapTo = now;
        }
        // Set back, the clock shows minutes again that have passed: they do not ring twice,
        // and the record says why the times go back.
        if (stepped < -JumpToleranceMs) {
            const QDateTime expected = now.addMSecs(-stepped);
            const QString format = expected.date() == now.date() ? QStringLiteral("HH:mm:ss")
                                                                 : QStringLiteral("yyyy-MM-dd HH:mm:ss");
            RecordEntry event = RecordEntry::event(now, BellOutcome::ClockSetBack, m_groupName);
            event.detail =
                QStringLiteral("从 %1 调回到 %2").arg(expected.toString(format), now.toString(format));
            emit recorded(event);
        }
        // Bells of the minutes strictly between two ticks never had a tick of their own.
        if (wall > 0)
            recordMissed(m_lastTickWall, now, m_gapReason, m_gapDetail);
    }
    m_sleepSeen = false;
    m_lastTickWall = now;
    m_lastTickMonotonic = monotonic;
    m_lastTickBoot = boot;
}

bool BellEngine::missedInGap(const Bell &bell, const QDateTime &now) const
{
    if (!m_gapTo.isValid())
        return false;
    // A minute that had begun when the bells were started, or at the tick before the gap, was
    // looked at in time: it rings as it would have (the operator's start inside the minute).
    const QDateTime minuteStart(bell.date, QTime(bell.minute / 60, bell.minute % 60));
    const bool inGap = minuteStart <= m_gapTo && (!m_gapFrom.isValid() || minuteStart > m_gapFrom);
    return inGap && minuteStart.msecsTo(now) > LateLimitMs;
}

void BellEngine::recordMissed(const QDateTime &after, const QDateTime &before, BellOutcome reason,
                              const QString &detail)
{
    const QDateTime from = std::max(after, before.addMSecs(-MissedWindowMs));
    const qint64 fromKey = keyOf(from);
    const qint64 toKey = keyOf(before);
    if (toKey - fromKey < 2)
        return;
    const int rows = static_cast<int>(m_plan->rows.size());
    for (QDate day = from.date(); day <= before.date(); day = day.addDays(1)) {
        const int column = dayColumn(day);
        if (column < 0)
            continue;
        const auto w = static_cast<size_t>(column);
        std::vector<Bell> bells;
        QSet<int> minutes;
        for (int r = 0; r < rows; ++r) {
            const Plan::Row &row = m_plan->rows[static_cast<size_t>(r)];
            const std::optional<int> minute = row.minutes;
            if (!minute || minutes.contains(*minute))
                continue;
            const int cell = BellGrid::Weekdays * r + column;
            if (row.periods.at(w).isEmpty())
                continue;
            minutes.insert(*minute);
            bells.push_back(Bell{day, *minute, r, cell, column, row.periods.at(w), row.sounds.at(w)});
        }
        std::sort(bells.begin(), bells.end(),
                  [](const Bell &a, const Bell &b) { return a.minute < b.minute; });
        for (const Bell &bell : bells) {
            const qint64 key = RecordEntry::minuteKey(day, bell.minute);
            if (key <= fromKey || key >= toKey || m_handled.contains(key))
                continue;
            m_handled.insert(key);
            RecordEntry entry = entryFor(bell, reason);
            entry.detail = detail;
            emit recorded(entry);
        }
    }
}

std::optional<BellEngine::Bell> BellEngine::bellAt(const QDate &date, int minute) const
{
    syncPlan();
    const int column = dayColumn(date);
    if (column < 0)
        return std::nullopt;
    const auto w = static_cast<size_t>(column);
    const int rows = static_cast<int>(m_plan->rows.size());
    for (int r = 0; r < rows; ++r) {
        const Plan::Row &row = m_plan->rows[static_cast<size_t>(r)];
        if (row.minutes != minute)
            continue;
        // A later row with the same time rings when the earlier ones have no bell that day.
        const int cell = BellGrid::Weekdays * r + column;
        if (!row.periods.at(w).isEmpty())
            return Bell{date, minute, r, cell, column, row.periods.at(w), row.sounds.at(w)};
    }
    return std::nullopt;
}

void BellEngine::forgetOldMinutes(const QDate &today)
{
    if (m_forgotten == today)
        return;
    m_forgotten = today;
    const qint64 oldest = RecordEntry::minuteKey(today.addDays(-1), 0);
    m_handled.removeIf([oldest](qint64 key) { return key < oldest; });
}

void BellEngine::check(const QDateTime &now)
{
    const QDate date = now.date();
    forgetOldMinutes(date);
    const int rows = static_cast<int>(m_plan->rows.size());
    if (rows == 0)
        return;
    const int minute = minuteOfDay(now);
    // At most one match per minute, also after a stop and start or a clock set back.
    if (m_lastMatch.date == date && m_lastMatch.minute == minute)
        return;
    if (m_handled.contains(RecordEntry::minuteKey(date, minute)))
        return;
    if (const std::optional<Bell> bell = bellAt(date, minute)) {
        if (missedInGap(*bell, now)) {
            m_handled.insert(RecordEntry::minuteKey(date, minute));
            RecordEntry entry = entryFor(*bell, m_gapReason);
            entry.detail = m_gapDetail;
            emit recorded(entry);
            m_lastMatch = Match{bell->row, date, minute};
            emit lastRowChanged(bell->row);
            return;
        }
        ring(*bell);
        return;
    }
    for (int r = 0; r < rows; ++r) {
        if (m_plan->rows[static_cast<size_t>(r)].minutes == minute) {
            m_lastMatch = Match{r, date, minute};
            emit lastRowChanged(r);
            return;
        }
    }
}

void BellEngine::prepareNext(const QDateTime &now)
{
    if (!m_running)
        return;
    const int toNextMinute = 60000 - (now.time().second() * 1000 + now.time().msec());
    if (toNextMinute > PrepareAheadMs)
        return;
    const QDateTime next = now.addMSecs(toNextMinute);
    std::optional<Bell> bell;
    if (!m_handled.contains(keyOf(next)))
        bell = bellAt(next.date(), minuteOfDay(next));
    if (bell == m_prepared)
        return;
    m_prepared = bell;
    preloadPrepared();
    if (bell && m_speakFlag && m_voice && m_voice->isAvailable())
        m_voice->prepare(bell->period);
}

void BellEngine::preloadPrepared()
{
    if (!m_player)
        return;
    QString path;
    if (m_prepared) {
        const SoundFolders::Lookup sound = m_soundFolders.find(m_prepared->sound);
        if (sound.status == SoundFolders::Status::Found)
            path = sound.filePath;
    }
    m_player->preload(path);
}

void BellEngine::ringNow(const QString &soundName)
{
    if (postedFromElsewhere([this, soundName] { ringNow(soundName); }))
        return;
    // The ringing bell's record is written as it stands: what the player reports from here on
    // is about this sound.
    if (m_phase == Phase::Holding && m_ringEntry && !m_ringWritten) {
        m_ringFlowed = true;
        settleRecord();
    }
    QString problem;
    const QString played = playByHand(soundName, &problem);
    RecordEntry event = RecordEntry::event(m_clock.now(), BellOutcome::ManualRing, m_groupName);
    event.sound = soundName;
    event.detail = problem;
    emit recorded(event);
    emit playedByHand(soundName, played, false);
}

void BellEngine::preview(const QString &soundName)
{
    if (postedFromElsewhere([this, soundName] { preview(soundName); }))
        return;
    if (isRinging())
        return;
    QString problem;
    const QString played = playByHand(soundName, &problem);
    emit playedByHand(soundName, played, true);
}

QString BellEngine::playByHand(const QString &soundName, QString *problem)
{
    const SoundFolders::Lookup sound = m_soundFolders.find(soundName);
    if (sound.status == SoundFolders::Status::Outside) {
        *problem = QStringLiteral("铃声名“%1”不在mp3文件夹内").arg(soundName);
        return {};
    }
    if (sound.status == SoundFolders::Status::Missing) {
        *problem = QStringLiteral("找不到铃声文件%1.mp3").arg(soundName);
        return {};
    }
    if (!m_player) {
        *problem = QStringLiteral("没有播放器");
        return {};
    }
    if (!m_player->hasOutputDevice())
        *problem = QStringLiteral("没有音频输出设备");
    m_byHand = true;
    m_player->setVolume(Volume);
    m_player->play(sound.filePath);
    // Played from its file, the sound took the stream that waited for the coming bell.
    preloadPrepared();
    return sound.filePath;
}

RecordEntry BellEngine::entryFor(const Bell &bell, BellOutcome outcome) const
{
    RecordEntry entry;
    entry.date = bell.date;
    entry.time = QTime(bell.minute / 60, bell.minute % 60);
    entry.minute = bell.minute;
    entry.group = m_groupName;
    entry.row = bell.row;
    entry.weekday = bell.weekday;
    entry.period = bell.period;
    entry.sound = bell.sound;
    entry.outcome = outcome;
    return entry;
}

void BellEngine::recordEvent(BellOutcome outcome)
{
    emit recorded(RecordEntry::event(m_clock.now(), outcome, m_groupName));
}

QString BellEngine::cellText(bool sound) const
{
    syncPlan();
    // The ringing row may have been removed since the ring began.
    const int row = m_ringCell / BellGrid::Weekdays;
    if (m_ringCell < 0 || row >= static_cast<int>(m_plan->rows.size()))
        return {};
    const Plan::Row &cells = m_plan->rows[static_cast<size_t>(row)];
    const auto w = static_cast<size_t>(m_ringCell % BellGrid::Weekdays);
    return sound ? cells.sounds.at(w) : cells.periods.at(w);
}

void BellEngine::ring(const Bell &bell)
{
    // A record still waiting from the ring before is written first.
    endRingRecord();
    m_handled.insert(RecordEntry::minuteKey(bell.date, bell.minute));
    m_ringMatch = Match{bell.row, bell.date, bell.minute};
    m_ringCell = bell.cell;
    m_ringEntry = entryFor(bell, BellOutcome::Rang);
    m_ringWritten.reset();
    m_ringFlowed = false;
    emit ringStarted(bell.cell);
    m_shakeOffset = ShakeOffsetTwips;
    emit shakeChanged(bell.cell, m_shakeOffset);
    m_shakeTimer->start(ShakeIntervalMs);

    const QString text = cellText(false);
    if (m_speakFlag && m_voice && m_voice->isAvailable() && !text.isEmpty()) {
        m_phase = Phase::Speaking;
        m_speechBound->start(SpeechBoundMs);
        emit speechStarted(bell.cell, text);
        // The voice may report its end before speak() returns.
        m_voice->speak(text);
        return;
    }
    startSound();
}

void BellEngine::onShakeTimeout()
{
    m_shakeOffset = m_shakeOffset == 0 ? ShakeOffsetTwips : 0;
    emit shakeChanged(m_ringCell, m_shakeOffset);
    m_shakeTimer->start(ShakeIntervalMs);
}

void BellEngine::onSpeechFlowing()
{
    // The spoken name is the first of the ring that is heard: a crash while it is spoken must
    // not ring the bell again after a restart.
    if (m_phase == Phase::Speaking && m_ringEntry && !m_ringWritten)
        noteHeard();
}

void BellEngine::onSpeechFinished()
{
    if (m_phase == Phase::Speaking)
        endSpeech();
}

void BellEngine::onSpeechFailed(const QString &message)
{
    if (m_phase != Phase::Speaking)
        return;
    if (m_ringEntry) {
        m_ringEntry->outcome = BellOutcome::RangSpeechFailed;
        m_ringEntry->detail = message;
    }
    endSpeech();
}

void BellEngine::onSpeechBoundTimeout()
{
    if (m_phase != Phase::Speaking)
        return;
    if (m_voice)
        m_voice->stop();
    if (m_ringEntry) {
        m_ringEntry->outcome = BellOutcome::RangSpeechFailed;
        m_ringEntry->detail = QStringLiteral("朗读超时");
    }
    endSpeech();
}

void BellEngine::endSpeech()
{
    m_speechBound->stop();
    startSound();
}

void BellEngine::startSound()
{
    m_phase = Phase::Holding;
    const QString name = cellText(true);
    const SoundFolders::Lookup sound = m_soundFolders.find(name);
    QString played;
    auto fault = [this](BellOutcome outcome, const QString &detail) {
        if (m_ringEntry) {
            m_ringEntry->outcome = outcome;
            m_ringEntry->detail = detail;
        }
    };
    if (m_ringEntry)
        m_ringEntry->sound = name;
    // The bell replaces whatever was rung by hand: what the player reports is the bell's again.
    m_byHand = false;
    bool flowExpected = false;
    if (m_player) {
        m_player->setVolume(Volume);
        switch (sound.status) {
        case SoundFolders::Status::Outside:
            m_player->stop();
            fault(BellOutcome::RangNoSoundFileMissing, QStringLiteral("铃声名“%1”不在mp3文件夹内").arg(name));
            break;
        case SoundFolders::Status::Missing:
            m_player->stop();
            fault(BellOutcome::RangNoSoundFileMissing, QStringLiteral("%1.mp3").arg(name));
            break;
        case SoundFolders::Status::Found:
            m_settleTimer->start(SettleMs);
            // The player may report its fault, or even the flow, before play() returns.
            m_player->play(sound.filePath);
            played = sound.filePath;
            if (!m_player->hasOutputDevice())
                fault(BellOutcome::RangNoSoundNoDevice, {});
            else
                flowExpected = m_ringEntry && m_ringEntry->outcome != BellOutcome::RangNoSoundPlayerError;
            break;
        }
    }
    m_holdTimer->start(HoldMs);
    // Nothing will be heard: what happened is known now.
    if (!flowExpected) {
        m_ringFlowed = true;
        settleRecord();
    }
    emit soundStarted(m_ringCell, played);
}

void BellEngine::onSoundFlowing(bool fromFile)
{
    if (m_byHand)
        return;
    if (m_phase != Phase::Holding || !m_ringEntry || m_ringFlowed)
        return;
    m_ringFlowed = true;
    m_ringEntry->source = fromFile ? SoundSource::File : SoundSource::Prepared;
    // Heard already when its name was spoken: the row written then is amended.
    if (m_ringEntry->lateMs < 0)
        noteHeard();
    else
        writeRingRecord();
}

void BellEngine::noteHeard()
{
    const QDateTime minuteStart(m_ringEntry->date, m_ringEntry->time);
    m_ringEntry->lateMs =
        static_cast<int>(std::clamp<qint64>(minuteStart.msecsTo(m_clock.now()), 0, 3600000));
    writeRingRecord();
}

void BellEngine::onPlayerError(const QString &message)
{
    // A fault after the settle time is the end of a sound that was heard, unless nothing was
    // heard yet (a sound decoded at the bell that missed its deadline).
    if (m_byHand || m_phase != Phase::Holding || !m_ringEntry || (m_ringFlowed && !m_settleTimer->isActive()))
        return;
    m_ringEntry->outcome = BellOutcome::RangNoSoundPlayerError;
    m_ringEntry->detail = message;
    // Written now, or the record already written is amended: nothing waits for a crash.
    writeRingRecord();
}

void BellEngine::writeRingRecord()
{
    if (!m_ringEntry)
        return;
    RecordEntry entry = *m_ringEntry;
    entry.amends = m_ringWritten.has_value();
    m_ringWritten = m_ringEntry;
    emit recorded(entry);
}

void BellEngine::settleRecord()
{
    m_settleTimer->stop();
    // The player said nothing of the flow: the record is written as it stands, and amended
    // should the flow still come. One written when the name was heard is amended with what
    // happened since.
    if (m_ringEntry && (!m_ringWritten || *m_ringEntry != *m_ringWritten))
        writeRingRecord();
}

void BellEngine::endRingRecord()
{
    settleRecord();
    m_ringEntry.reset();
}

void BellEngine::onHoldTimeout()
{
    finishRing();
}

void BellEngine::finishRing()
{
    endRingRecord();
    m_shakeTimer->stop();
    m_shakeOffset = 0;
    m_phase = Phase::Idle;
    emit shakeChanged(m_ringCell, 0);
    m_lastMatch = m_ringMatch;
    emit lastRowChanged(m_lastMatch.row);
    emit ringFinished(m_ringCell);
}

QString BellEngine::soundFilePath(const QString &mp3Folder, const QString &soundName)
{
    return SoundFolders::pathInside(mp3Folder, soundName);
}

} // namespace Korvale
