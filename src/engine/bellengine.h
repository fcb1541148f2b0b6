#pragma once

#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "soundfolders.h"
#include "soundplayer.h"
#include "speechvoice.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

namespace Korvale {

class Clock;
class ClockTimer;

// Turns the timetable's grid into sound. While running, it checks the grid just after every
// whole second of the wall clock; at the minute of a row it rings that row's cell for
// today: the cell shakes, its period name is spoken (when the speak flag is set), its
// sound plays, and the ring holds for 20 s from the start of the sound. Nothing here
// waits: a ring is a sequence of states driven by timers of the injected clock.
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

    enum class Phase { Idle, Speaking, Holding };

    // The row the check matched last and the date and minute in which it matched.
    struct Match
    {
        int row = -1;
        QDate date;
        int minute = -1;

        bool operator==(const Match &) const = default;
    };

    // player and voice may be null (nothing plays, nothing is spoken).
    BellEngine(Timetable &timetable, Clock &clock, SoundPlayer *player, SpeechVoice *voice,
               const QString &mp3Folder, QObject *parent = nullptr);
    // Sounds are looked up in the folders in order; the first that holds the name plays.
    BellEngine(Timetable &timetable, Clock &clock, SoundPlayer *player, SpeechVoice *voice,
               const SoundFolders &soundFolders, QObject *parent = nullptr);
    ~BellEngine() override;

    // The timetable's running flag, which start() and stop() set.
    bool isRunning() const;
    // Each of them recolours the grid; a ring in progress goes on to its end.
    void start();
    void stop();
    void toggle();

    // The voice may come later than the engine (it is set up after the first frame).
    void setVoice(SpeechVoice *voice);

    bool speakFlag() const { return m_speakFlag; }
    void setSpeakFlag(bool speak) { m_speakFlag = speak; }

    Phase phase() const { return m_phase; }
    bool isRinging() const { return m_phase != Phase::Idle; }
    // The cell rung last (-1 before the first ring); it may no longer exist.
    int ringCell() const { return m_ringCell; }
    int lastRow() const { return m_lastMatch.row; }
    const Match &lastMatch() const { return m_lastMatch; }
    // Timer1: active exactly while running.
    bool isCheckTimerActive() const;
    const SoundFolders &soundFolders() const { return m_soundFolders; }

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
    // A short message for the operator; the ring goes on regardless.
    void problemOccurred(const QString &message);

private:
    void onCheckTimeout();
    void onShakeTimeout();
    void onSpeechFinished();
    void onSpeechFailed(const QString &message);
    void onSpeechBoundTimeout();
    void onHoldTimeout();
    void onPlayerError(const QString &message);

    void armCheckTimer(const QDateTime &now);
    void check(const QDateTime &now);
    void ring(const Match &match, int cell);
    void endSpeech();
    void startSound();
    void finishRing();
    QString cellText(QString GridCell::*box) const;

    Timetable &m_timetable;
    const BellGrid &m_grid;
    Clock &m_clock;
    QPointer<SoundPlayer> m_player;
    QPointer<SpeechVoice> m_voice;
    SoundFolders m_soundFolders;
    std::unique_ptr<ClockTimer> m_checkTimer;
    std::unique_ptr<ClockTimer> m_shakeTimer;
    std::unique_ptr<ClockTimer> m_speechBound;
    std::unique_ptr<ClockTimer> m_holdTimer;

    bool m_speakFlag = false;
    bool m_playerPrepared = false;
    Phase m_phase = Phase::Idle;
    int m_ringCell = -1;
    int m_shakeOffset = 0;
    Match m_lastMatch;
    Match m_ringMatch;
};

} // namespace Korvale
