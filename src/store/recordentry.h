#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace Korvale {

// What happened to one bell, or which event a record marks. Stored as its number:
// values never change meaning.
enum class BellOutcome : int {
    Rang = 0,
    RangNoSoundFileMissing = 1,
    RangNoSoundPlayerError = 2,
    RangNoSoundNoDevice = 3,
    RangSpeechFailed = 4,
    MissedAsleep = 10,
    MissedNotRunning = 11,
    MissedClockJumped = 12,
    BellsStarted = 20,
    BellsStopped = 21,
    ProgramStarted = 22,
    ProgramEnded = 23,
    UncleanEnd = 24,
    // The system time was set back while the bells ran.
    ClockSetBack = 25,
    // A sound the operator rang by hand (立即响铃): an event with its sound, never a bell's
    // minute, so the scheduled bell of that minute still rings, also after a restart.
    ManualRing = 26,
    // The bells' thread stood still for seconds (the detail says how long); the audio side
    // was opened afresh.
    BellsStalled = 27,
    // The school calendar: a silent day, a group it opened, a group it could not open.
    CalendarSilenced = 30,
    CalendarGroupOpened = 31,
    CalendarGroupNotOpened = 32,
    // Several bell PCs on one server: another PC changed the current group and this grid
    // kept its own rows; the server could not be reached and this PC's copy was opened.
    GroupChangedElsewhere = 40,
    LocalCopyOpened = 41,
    // The server held another record under the key of one of this PC's: it was sent again
    // under a new key, and the detail names the old one.
    DeliveryKeyTaken = 42,
    // A save of the group whose answer never came, read again once the server was back:
    // it is on the server, or it is not.
    UnknownSaveFound = 43,
    UnknownSaveMissing = 44,
    // Another PC changed the current group while this one could not hear of it: the change
    // was found once the server answered again and taken into the grid.
    GroupCaughtUp = 45,
};

// How a bell's sound reached the output. Stored as its number (laiyuan).
enum class SoundSource : int {
    // Nothing played, or a record from before this was kept.
    None = 0,
    // Decoded ahead of the minute and handed to a stream opened ahead.
    Prepared = 1,
    // Loaded from its file at the bell.
    File = 2,
};

// One row of the bell record (table jilu). A bell carries its minute, row and cell
// contents; an event has minute -1 and the time it happened.
struct RecordEntry
{
    QDate date;
    QTime time;
    int minute = -1;
    QString group;
    int row = -1;
    int weekday = -1;
    QString period;
    QString sound;
    BellOutcome outcome = BellOutcome::Rang;
    // The player's or voice's message, or the time of the last record before an unclean end.
    QString detail;
    // Milliseconds from the minute to the moment the ring's first samples (its spoken name,
    // else its sound) began to flow to the output; -1 when nothing was heard.
    int lateMs = -1;
    SoundSource source = SoundSource::None;
    // didian: the place of the PC that wrote it, for the records of several PCs on a server.
    QString place;
    // biaoshi: a random 128-bit key (32 hex digits) for a record meant for the server, else
    // empty; made when the record is written, so no other PC, copy or restore repeats it. A
    // record delivered twice is stored once.
    QString key;
    // Not stored: this entry replaces what was recorded of the same bell (date and minute,
    // at this place), as a problem seen after the bell's record was written.
    bool amends = false;

    bool isBell() const { return minute >= 0; }
    bool isMissed() const;
    // Missed, or rang with a fault the operator should see.
    bool isProblem() const;
    // The outcome in Chinese, with the detail where there is one.
    QString describe() const;

    bool operator==(const RecordEntry &) const = default;

    // An event (start, stop, program start or end) at a moment.
    static RecordEntry event(const QDateTime &when, BellOutcome outcome, const QString &group = {});

    // A key for one date and minute of the day.
    static qint64 minuteKey(const QDate &date, int minute) { return date.toJulianDay() * 1440 + minute; }
};

} // namespace Korvale
