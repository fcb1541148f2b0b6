#include "bellengine.h"

#include "clock.h"

namespace Korvale {

BellEngine::BellEngine(Timetable &timetable, Clock &clock, SoundPlayer *player, SpeechVoice *voice,
                       const QString &mp3Folder, QObject *parent)
    : BellEngine(timetable, clock, player, voice, SoundFolders({mp3Folder}), parent)
{
}

BellEngine::BellEngine(Timetable &timetable, Clock &clock, SoundPlayer *player, SpeechVoice *voice,
                       const SoundFolders &soundFolders, QObject *parent)
    : QObject(parent), m_timetable(timetable), m_grid(timetable.grid()), m_clock(clock), m_player(player),
      m_soundFolders(soundFolders), m_checkTimer(clock.createTimer()), m_shakeTimer(clock.createTimer()),
      m_speechBound(clock.createTimer()), m_holdTimer(clock.createTimer())
{
    connect(m_checkTimer.get(), &ClockTimer::timeout, this, &BellEngine::onCheckTimeout);
    connect(m_shakeTimer.get(), &ClockTimer::timeout, this, &BellEngine::onShakeTimeout);
    connect(m_speechBound.get(), &ClockTimer::timeout, this, &BellEngine::onSpeechBoundTimeout);
    connect(m_holdTimer.get(), &ClockTimer::timeout, this, &BellEngine::onHoldTimeout);
    setVoice(voice);
    if (m_player)
        connect(m_player, &SoundPlayer::errorOccurred, this, &BellEngine::onPlayerError);
}

BellEngine::~BellEngine()
{
    if (m_phase == Phase::Speaking && m_voice)
        m_voice->stop();
}

void BellEngine::setVoice(SpeechVoice *voice)
{
    if (m_voice == voice)
        return;
    if (m_voice) {
        if (m_phase == Phase::Speaking)
            m_voice->stop();
        disconnect(m_voice, nullptr, this, nullptr);
    }
    m_voice = voice;
    if (m_voice) {
        connect(m_voice, &SpeechVoice::finished, this, &BellEngine::onSpeechFinished);
        connect(m_voice, &SpeechVoice::failed, this, &BellEngine::onSpeechFailed);
    }
    // A ring that was speaking goes on to its sound.
    if (m_phase == Phase::Speaking)
        endSpeech();
}

bool BellEngine::isCheckTimerActive() const
{
    return m_checkTimer->isActive();
}

bool BellEngine::isRunning() const
{
    return m_timetable.isRunning();
}

void BellEngine::start()
{
    if (!m_checkTimer->isActive())
        armCheckTimer(m_clock.now());
    m_timetable.setRunning(true);
}

void BellEngine::stop()
{
    m_checkTimer->stop();
    m_timetable.setRunning(false);
}

void BellEngine::toggle()
{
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
    const QDateTime now = m_clock.now();
    armCheckTimer(now);
    // Checks that fall due during a ring are skipped, not queued.
    if (m_phase == Phase::Idle)
        check(now);
    // Once, after the check: making a player takes a tenth of a second, which belongs
    // neither in start-up nor in a bell's onset.
    if (!m_playerPrepared && m_player) {
        m_playerPrepared = true;
        m_player->prepare();
    }
}

void BellEngine::check(const QDateTime &now)
{
    const int rows = m_grid.rowCount();
    if (rows == 0)
        return;
    const QDate date = now.date();
    const int minute = 60 * now.time().hour() + now.time().minute();
    // At most one match per minute, also after a stop and start or a clock set back.
    if (m_lastMatch.date == date && m_lastMatch.minute == minute)
        return;
    const int weekday = date.dayOfWeek() % 7;
    int firstMatch = -1;
    for (int r = 0; r < rows; ++r) {
        if (m_grid.rowMinutes(r) != minute)
            continue;
        if (firstMatch < 0)
            firstMatch = r;
        // A later row with the same time rings when the earlier ones have no bell today.
        const int cell = BellGrid::Weekdays * r + weekday;
        if (!m_grid.cell(cell).period.isEmpty()) {
            ring(Match{r, date, minute}, cell);
            return;
        }
    }
    if (firstMatch >= 0) {
        m_lastMatch = Match{firstMatch, date, minute};
        emit lastRowChanged(firstMatch);
    }
}

QString BellEngine::cellText(QString GridCell::*box) const
{
    // The ringing row may have been removed since the ring began.
    if (m_ringCell < 0 || m_ringCell >= m_grid.cellCount())
        return {};
    return m_grid.cell(m_ringCell).*box;
}

void BellEngine::ring(const Match &match, int cell)
{
    m_ringMatch = match;
    m_ringCell = cell;
    emit ringStarted(cell);
    m_shakeOffset = ShakeOffsetTwips;
    emit shakeChanged(cell, m_shakeOffset);
    m_shakeTimer->start(ShakeIntervalMs);

    const QString text = cellText(&GridCell::period);
    if (m_speakFlag && m_voice && m_voice->isAvailable() && !text.isEmpty()) {
        m_phase = Phase::Speaking;
        m_speechBound->start(SpeechBoundMs);
        emit speechStarted(cell, text);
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

void BellEngine::onSpeechFinished()
{
    if (m_phase == Phase::Speaking)
        endSpeech();
}

void BellEngine::onSpeechFailed(const QString &message)
{
    if (m_phase != Phase::Speaking)
        return;
    emit problemOccurred(QStringLiteral("朗读失败：%1").arg(message));
    endSpeech();
}

void BellEngine::onSpeechBoundTimeout()
{
    if (m_phase != Phase::Speaking)
        return;
    if (m_voice)
        m_voice->stop();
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
    const QString name = cellText(&GridCell::sound);
    const SoundFolders::Lookup sound = m_soundFolders.find(name);
    QString played;
    if (m_player) {
        m_player->setVolume(Volume);
        switch (sound.status) {
        case SoundFolders::Status::Outside:
            m_player->stop();
            emit problemOccurred(QStringLiteral("铃声名“%1”不在mp3文件夹内").arg(name));
            break;
        case SoundFolders::Status::Missing:
            m_player->stop();
            emit problemOccurred(QStringLiteral("找不到铃声文件“%1.mp3”").arg(name));
            break;
        case SoundFolders::Status::Found:
            m_player->play(sound.filePath);
            played = sound.filePath;
            break;
        }
    }
    m_holdTimer->start(HoldMs);
    emit soundStarted(m_ringCell, played);
}

void BellEngine::onPlayerError(const QString &message)
{
    emit problemOccurred(QStringLiteral("铃声无法播放：%1").arg(message));
}

void BellEngine::onHoldTimeout()
{
    finishRing();
}

void BellEngine::finishRing()
{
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
