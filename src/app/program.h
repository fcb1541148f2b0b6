#pragma once

#include "datalocation.h"
#include "groups/groupsession.h"
#include "startupsequence.h"
#include "store/serverconfig.h"
#include "store/settingsstore.h"
#include "widgets/fixeddialog.h"
#include "widgets/messagewindow.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <memory>

namespace Korvale {

class AddRowsDialog;
class Autostart;
class BellEngine;
class BellWatch;
class SoundFolders;
class BellRecord;
class ClockSyncWatcher;
class RecordDelivery;
class RecordDialog;
class RecordKeeper;
class RecordWriter;
class SleepInhibitor;
class WatchdogNotifier;
class SleepWatcher;
class StartUpOpening;
class StoreWaitSign;
class TrayIcon;
struct RecordEntry;
enum class BellOutcome : int;
class CalendarDialog;
class CalendarFollower;
class CalendarKeeper;
class CalendarStore;
class Database;
class DeleteDialog;
class ExchangeCommands;
class GroupBackend;
class GroupStore;
class MainWindow;
class NextBell;
class OpenDialog;
class SoundPlayer;
class SpeechVoice;
class NewerVersionDialog;
class SaveDialog;
class SaveQuestionDialog;
class SettingsDialog;
class SettingsStore;
class ServerAwaySign;
class ServerDialog;
class ServerLink;
class ServerMode;
class ServerSigns;
class ServerSettingsStore;
class Clock;
class Timetable;
class WheelFilter;
struct DayPlan;
class WheelGuard;
struct Settings;

// The whole program: owns the store, the timetable, the main window, the group session,
// the engine and their adapters, wires the window's commands to them and runs the start-up sequence.
class Program final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Program)

public:
    // A portable program whose folder holds lzvt.mdb and the mp3 folder.
    explicit Program(const QString &programDir, QObject *parent = nullptr);
    explicit Program(const DataLocation &location, QObject *parent = nullptr);
    // The bells follow clock instead of the system's, on the window's thread, so that a test
    // moves them by moving the clock. On the system's clock they have a thread of their own.
    Program(const DataLocation &location, std::unique_ptr<Clock> clock, QObject *parent = nullptr);
    ~Program() override;

    // Interval list, wheel, sound list, empty grid, then the stored settings: open the
    // group, start running, set the speak flag; shows the window. The web panel's first fetch
    // and the tray follow the first frame; the sound side (the speech voice, and the player's
    // libraries) follows the bells' first run or the first sound played by hand.
    void start();
    // What start() leaves until after the first frame has been done.
    bool isStartUpFinished() const { return m_firstFrame; }
    // The sound side has been asked for.
    bool isSoundStarted() const { return m_voiceSetUp; }

    Timetable &timetable() { return *m_timetable; }
    MainWindow &window() { return *m_window; }
    // It lives on the bells' thread when there is one: read it there.
    BellEngine &engine() { return *m_engine; }
    // What rings next, as the menu bar's sign and the tray say it.
    NextBell &nextBell() { return *m_nextBell; }
    // Null where the desktop has no tray.
    TrayIcon *tray() { return m_tray.get(); }
    // Null while the bells share the window's thread.
    QThread *bellThread() { return m_bellThread.get(); }
    ExchangeCommands &exchange() { return *m_exchange; }
    GroupSession &session() { return *m_session; }
    // Where the groups are: this PC's file, or the shared server as chosen at start-up.
    GroupBackend &groups();
    // Null unless this PC uses the shared server.
    ServerMode *serverMode() { return m_serverMode.get(); }
    // Null unless this PC uses the shared server.
    ServerLink *serverLink();
    // Null unless this PC uses the shared server.
    RecordDelivery *recordDelivery();
    Database &database() { return *m_database; }
    const DataLocation &location() const { return m_location; }
    // The record's start, end and writing; the writer lives on a thread of its own with the
    // system's clock: use it there.
    RecordKeeper &recordKeeper() { return *m_recordKeeper; }
    RecordWriter &recordWriter();
    Clock &clock() { return *m_clock; }
    // For reading on the window's thread. Null when the record could not be opened.
    BellRecord *record();
    RecordDialog *recordDialog() const;
    CalendarKeeper &calendar() { return *m_calendar; }
    StartUpSequence &startUp() { return *m_startUp; }
    CalendarDialog *calendarDialog() const;
    ServerDialog *serverDialog() const;
    // Null unless this PC uses the shared server.
    ServerAwaySign *serverSign() const;
    // What the school calendar did that the bell record keeps (silenced bells, make-up
    // days, a timetable it could not open), oldest first.
    QStringList calendarNotes() const;
    // The message shown last for a failure with no dialog line of its own; empty if none.
    QString lastMessage() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Program(const DataLocation &location, std::unique_ptr<Clock> clock, bool ownThread, QObject *parent);
    void makeBells(const SoundFolders &soundFolders);
    void endBells();
    void finishStartUp();
    // Starts the speech library once, when the bells first run or a sound is first played by
    // hand: neither it nor the sound server is needed before then.
    void setUpVoice();
    // Makes the voice on the bells' thread and offers its voices to the window.
    void makeVoice();
    // The tray's icon and menu, where the desktop has a tray.
    void setUpTray();
    // One try of what the start-up needs from the store: the file, the record, the settings.
    StartUpSequence::Attempt tryStoreAtStart();
    // The rest of the start-up once the store has answered: the record, the server if
    // chosen, then what opens.
    void applySettings();
    void onStartUpState(StartUpSequence::State state);
    // Takes the groups, the calendar and the record's delivery to the shared server when
    // this PC's fuwuqi row says so.
    void useServerIfChosen();
    void connectCommands();
    void showMessage(const QString &message, QMessageBox::Icon icon = QMessageBox::Warning);
    void openRecord();
    void onStoreClosing();
    void onRecorded(const RecordEntry &entry);
    void watchTheBells();
    void onBellsResumed(qint64 stalledMs);
    void onRecordWindow();
    // 立即响铃 and 试听: on the engine's thread, wherever that is.
    void ringNow(const QString &soundName);
    void previewSound(const QString &soundName);

    void onAddRows();
    void onRemoveRows();
    void onSave();
    void openSaveDialog(const QString &caption);
    // "保存" was refused for another PC's newer version: the operator chooses.
    void openNewerVersionDialog(const QString &message);
    void onNew();
    void onOpen();
    // Shows the save question, or why New or Open was refused.
    void askBeforeReplacing(const std::optional<GroupSession::Question> &question);
    void onOpenDialogRequested();
    void onDelete();
    void onSettings();
    void onClosing();
    void onStoreReplaced();
    // After a restore, as a start with the restored file would: its start-up or calendar
    // group opens and the bells start when it says so, unless the grid had unsaved rows.
    void onRestored();
    bool hasUnsavedRows();
    void onCalendar();
    void onServer();

    DataLocation m_location;
    // Declaration order is teardown order, reversed: whatever refers to something is
    // declared after it, so it goes first.
    std::unique_ptr<Database> m_database;
    std::unique_ptr<GroupStore> m_groups;
    std::unique_ptr<GroupBackend> m_backend;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<ServerSettingsStore> m_serverSettings;
    std::unique_ptr<Autostart> m_autostart;
    std::unique_ptr<Clock> m_clock;
    // The record has connections of its own, and its writer a thread of its own beside the
    // bells': neither a bell nor the window waits for the file.
    std::unique_ptr<RecordKeeper> m_recordKeeper;
    std::unique_ptr<CalendarStore> m_calendarStore;
    std::unique_ptr<CalendarKeeper> m_calendar;
    std::unique_ptr<SoundPlayer> m_player;
    std::unique_ptr<SpeechVoice> m_voice;
    std::unique_ptr<Timetable> m_timetable;
    std::unique_ptr<GroupSession> m_session;
    // Only with the shared server; it refers to the store, the session, the calendar and
    // the record, so it goes before them.
    std::unique_ptr<ServerMode> m_serverMode;
    std::unique_ptr<BellEngine> m_engine;
    std::unique_ptr<NextBell> m_nextBell;
    std::unique_ptr<CalendarFollower> m_follower;
    // What opens once the start-up's store has answered.
    std::unique_ptr<StartUpOpening> m_opening;
    std::unique_ptr<MainWindow> m_window;
    // Only with the shared server; it refers to the link and the window, so it goes first.
    std::unique_ptr<ServerSigns> m_serverSigns;
    std::unique_ptr<WheelFilter> m_wheel;
    std::unique_ptr<SleepWatcher> m_sleep;
    std::unique_ptr<SleepInhibitor> m_sleepInhibitor;
    std::unique_ptr<ClockSyncWatcher> m_clockSync;
    std::unique_ptr<WatchdogNotifier> m_watchdog;
    // The watch of the bells' thread, on a thread of its own with a clock of its own.
    std::unique_ptr<Clock> m_watchClock;
    std::unique_ptr<BellWatch> m_bellWatch;
    std::unique_ptr<QThread> m_watchThread;
    // The bells' own thread: the engine, the player and the voice live there.
    std::unique_ptr<QThread> m_bellThread;
    // Starts the speech library before the voice is made; null once it has.
    std::unique_ptr<QThread> m_voiceStarter;
    bool m_voiceSetUp = false;
    std::unique_ptr<WheelGuard> m_wheelGuard;
    std::unique_ptr<MessageWindow> m_messages;
    std::unique_ptr<ExchangeCommands> m_exchange;
    std::unique_ptr<StartUpSequence> m_startUp;
    std::unique_ptr<TrayIcon> m_tray;
    StoreWaitSign *m_storeSign = nullptr;

    // Every dialog the program opens, each at most once; they are children of the window.
    struct Dialogs
    {
        DialogSlot<AddRowsDialog> addRows;
        DialogSlot<SaveDialog> save;
        DialogSlot<NewerVersionDialog> newer;
        DialogSlot<SaveQuestionDialog> question;
        DialogSlot<OpenDialog> open;
        DialogSlot<DeleteDialog> remove;
        DialogSlot<SettingsDialog> settings;
        DialogSlot<RecordDialog> record;
        DialogSlot<CalendarDialog> calendar;
        DialogSlot<ServerDialog> server;
    };
    Dialogs m_dialogs;
    // What the start-up read from the store, once it answered.
    std::optional<Settings> m_startSettings;
    // Messages of the start-up wait for the first frame: shown before the main window is
    // mapped, a window manager stacks them below it.
    bool m_firstFrame = false;
    QStringList m_heldMessages;
    // The grid held rows the store did not when a restore began.
    bool m_restoreOverUnsaved = false;
};

} // namespace Korvale
