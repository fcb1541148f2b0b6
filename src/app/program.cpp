#include "program.h"

#include "calendar/calendardialog.h"
#include "calendar/calendarfollower.h"
#include "calendar/calendarkeeper.h"
#include "calendar/calendarsign.h"
#include "calendar/calendarstore.h"
#include "clocksign.h"
#include "engine/bellengine.h"
#include "engine/bellwatch.h"
#include "engine/clocksyncwatcher.h"
#include "engine/deferredsoundplayer.h"
#include "engine/nextbell.h"
#include "engine/recordwriter.h"
#include "engine/sleepinhibitor.h"
#include "engine/sleepwatcher.h"
#include "engine/soundlibrary.h"
#include "engine/systemclock.h"
#include "engine/watchdognotifier.h"
#include "exchange/exchangecommands.h"
#include "grid/addrowsdialog.h"
#include "grid/bellgrid.h"
#include "grid/gridview.h"
#include "grid/timetable.h"
#include "groups/deletedialog.h"
#include "groups/filegroups.h"
#include "groups/groupsession.h"
#include "groups/groupwatch.h"
#include "groups/newerversiondialog.h"
#include "groups/opendialog.h"
#include "groups/savedialog.h"
#include "groups/savequestiondialog.h"
#include "groups/sharedgroups.h"
#include "mainwindow.h"
#include "nextbellsign.h"
#include "recorddialog.h"
#include "recordkeeper.h"
#include "ringnowmenu.h"
#include "serverdialog.h"
#include "servermode.h"
#include "serversigns.h"
#include "settings/autostart.h"
#include "settings/settingsdialog.h"
#include "speakerindicator.h"
#include "startupopening.h"
#include "store/bellrecord.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/recorddelivery.h"
#include "store/serverlink.h"
#include "store/serversettingsstore.h"
#include "store/settingsstore.h"
#include "storewaitsign.h"
#include "trayicon.h"
#include "webpanel.h"
#include "wheelfilter.h"
#include "wheelguard.h"

#include <QEvent>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTimer>

namespace Korvale {

Program::Program(const QString &programDir, QObject *parent)
    : Program(DataLocation(programDir, QString()), parent)
{
}

Program::Program(const DataLocation &location, QObject *parent)
    : Program(location, std::make_unique<SystemClock>(), true, parent)
{
}

Program::Program(const DataLocation &location, std::unique_ptr<Clock> clock, QObject *parent)
    : Program(location, std::move(clock), false, parent)
{
}

Program::Program(const DataLocation &location, std::unique_ptr<Clock> clock, bool ownThread, QObject *parent)
    : QObject(parent), m_location(location), m_database(std::make_unique<Database>(location.databasePath())),
      m_groups(std::make_unique<GroupStore>(*m_database)), m_backend(std::make_unique<FileGroups>(*m_groups)),
      m_settings(std::make_unique<SettingsStore>(*m_database)),
      m_serverSettings(std::make_unique<ServerSettingsStore>(*m_database)),
      m_autostart(std::make_unique<Autostart>(location.programDir())), m_clock(std::move(clock)),
      m_recordKeeper(std::make_unique<RecordKeeper>(*m_clock, ownThread ? RecordKeeper::Writing::OwnThread
                                                                        : RecordKeeper::Writing::HereOnly)),
      m_calendarStore(std::make_unique<CalendarStore>(*m_database)),
      m_calendar(std::make_unique<CalendarKeeper>(*m_calendarStore, *m_clock)),
      m_timetable(std::make_unique<Timetable>()),
      m_session(std::make_unique<GroupSession>(*m_timetable, *m_backend)),
      m_nextBell(std::make_unique<NextBell>(*m_timetable, *m_clock)),
      m_window(std::make_unique<MainWindow>(*m_timetable)),
      m_wheel(std::make_unique<WheelFilter>(m_window->gridView()->scrollBar())),
      m_messages(std::make_unique<MessageWindow>(m_window.get())),
      m_exchange(std::make_unique<ExchangeCommands>(*m_window, m_timetable->grid(), *m_session, *m_database,
                                                    location.userSoundFolder()))
{
    m_startUp = std::make_unique<StartUpSequence>(
        *m_clock, [this] { return tryStoreAtStart(); }, [this] { applySettings(); },
        [this](const QString &message) { showMessage(message); });
    m_storeSign = new StoreWaitSign(m_window.get());
    m_window->addCornerSign(m_storeSign, MainWindow::StoreSignBudgetPx, MainWindow::StoreSignPriority);
    connect(m_startUp.get(), &StartUpSequence::stateChanged, this, &Program::onStartUpState);
    const SoundFolders soundFolders(location.soundFolders());
    if (ownThread) {
        // The bells never wait for the window: their engine, player and voice are made on a
        // thread of their own and live there. The window waits once, here, while they are made.
        m_bellThread = std::make_unique<QThread>();
        m_bellThread->setObjectName(QStringLiteral("bells"));
        m_bellThread->start(QThread::TimeCriticalPriority);
        QObject maker;
        maker.moveToThread(m_bellThread.get());
        QMetaObject::invokeMethod(
            &maker, [this, &soundFolders] { makeBells(soundFolders); }, Qt::BlockingQueuedConnection);
    } else {
        makeBells(soundFolders);
    }
    // What rings next is worked out here, on the window's thread, from the same grid and plan.
    m_nextBell->setDayColumn(
        [calendar = m_calendar.get()](const QDate &date) { return calendar->dayColumn(date); });
    connect(m_calendar.get(), &CalendarKeeper::planChanged, m_nextBell.get(), &NextBell::refresh);
    m_follower = std::make_unique<CalendarFollower>(*m_calendar, *m_session, *m_clock);
    m_opening = std::make_unique<StartUpOpening>(
        StartUpOpening::Parts{*m_session, *m_calendar, *m_follower, *m_engine, *m_clock});
    m_window->addCornerSign(new NextBellSign(*m_nextBell, m_window.get()), MainWindow::NextBellSignBudgetPx,
                            MainWindow::NextBellSignPriority);
    connectCommands();
}

void Program::makeBells(const SoundFolders &soundFolders)
{
    m_player = std::make_unique<DeferredSoundPlayer>([](QString *problem) -> std::unique_ptr<SoundPlayer> {
        const SoundLibrary *library = soundLibrary(problem);
        return library ? library->makePlayer() : nullptr;
    });
    m_engine = std::make_unique<BellEngine>(*m_timetable, *m_clock, m_player.get(), nullptr, soundFolders);
    // The calendar says which column rings, none on a silent day; it reads memory only, on the
    // window's thread (which waits meanwhile, or is this one).
    m_engine->setDayColumn(
        [calendar = m_calendar.get()](const QDate &date) { return calendar->dayColumn(date); });
    // The scratch group's bells carry its name from the first, as its start and end rows do.
    m_engine->setGroupName(m_session->currentGroup());
}

void Program::endBells()
{
    if (!m_bellThread) {
        m_engine.reset();
        m_voice.reset();
        m_player.reset();
        return;
    }
    // Ended on their own thread. A bells' thread that does not answer is left behind rather
    // than waited for: the program still ends.
    QThread *thread = m_bellThread.get();
    QObject closer;
    closer.moveToThread(thread);
    QMetaObject::invokeMethod(&closer, [this, thread] {
        m_engine.reset();
        m_voice.reset();
        m_player.reset();
        thread->quit();
    });
    if (!m_bellThread->wait(5000)) {
        (void)m_engine.release();
        (void)m_voice.release();
        (void)m_player.release();
        (void)m_bellThread.release();
    }
}

Program::~Program()
{
    if (m_watchThread) {
        BellWatch *watch = m_bellWatch.get();
        QThread *thread = m_watchThread.get();
        QMetaObject::invokeMethod(watch, [watch, thread] {
            watch->stop();
            thread->quit();
        });
        m_watchThread->wait();
    }
    // A speech library still looking for a sound server that does not answer is left behind
    // rather than waited for: the program still ends.
    if (m_voiceStarter) {
        disconnect(m_voiceStarter.get(), nullptr, this, nullptr);
        if (!m_voiceStarter->wait(5000))
            (void)m_voiceStarter.release();
    }
    endBells();
    m_recordKeeper->end(m_clock->now(), m_session->currentGroup());
}

void Program::start()
{
    m_window->setUpIntervalList();
    m_wheel->install(m_window->gridView());
    m_wheelGuard = std::make_unique<WheelGuard>(*m_wheel);
    m_timetable->sounds() = SoundList(m_location.soundFolders());
    // The grid is empty from construction; element 0 holds its design content.
    m_location.prepare();
    m_startUp->begin();
    // The speech voice, the web page and the tray are not needed for the first frame: they
    // are set up right after it (or after a second, should no frame be painted).
    m_window->installEventFilter(this);
    QTimer::singleShot(1000, this, &Program::finishStartUp);
    m_window->show();
    // Started as the user service: up now, and watched from here on. While the bells run,
    // only their checks keep the watchdog fed, so bells that stop ticking end the program
    // and the service starts it again.
    m_watchdog = std::make_unique<WatchdogNotifier>();
    // Fed from the bells' own thread: a busy window does not end the program.
    connect(m_engine.get(), &BellEngine::checked, m_watchdog.get(), &WatchdogNotifier::feed,
            Qt::DirectConnection);
    connect(m_timetable.get(), &Timetable::runningChanged, m_watchdog.get(),
            &WatchdogNotifier::setFedByChecks);
    m_watchdog->setFedByChecks(m_timetable->isRunning());
    m_watchdog->ready();
    watchTheBells();
}

void Program::watchTheBells()
{
    m_watchClock = std::make_unique<SystemClock>();
    m_bellWatch = std::make_unique<BellWatch>(*m_watchClock);
    m_watchThread = std::make_unique<QThread>();
    m_watchThread->setObjectName(QStringLiteral("bell watch"));
    m_bellWatch->moveToThread(m_watchThread.get());
    // The heartbeat beats on the bells' thread.
    BellWatch *watch = m_bellWatch.get();
    BellEngine *engine = m_engine.get();
    QMetaObject::invokeMethod(engine, [engine, watch] {
        auto *heartbeat = new QTimer(engine);
        heartbeat->setInterval(1000);
        connect(heartbeat, &QTimer::timeout, heartbeat, [watch] { watch->tick(); });
        heartbeat->start();
    });
    // From the watch's own thread: the window's may be the one that stands still.
    WatchdogNotifier *watchdog = m_watchdog.get();
    connect(
        watch, &BellWatch::stalled, watch, [watchdog](qint64) { watchdog->setStarved(true); },
        Qt::DirectConnection);
    connect(watch, &BellWatch::resumed, this, &Program::onBellsResumed);
    connect(m_watchThread.get(), &QThread::started, watch, &BellWatch::start);
    m_watchThread->start(QThread::HighPriority);
}

void Program::onBellsResumed(qint64 stalledMs)
{
    // Back within the service manager's patience: it need not end the program after all.
    m_watchdog->setStarved(false);
    // Streams and decodings of a sound server that may have gone meanwhile are of no use: the
    // next bell is prepared afresh.
    SoundPlayer *player = m_player.get();
    QMetaObject::invokeMethod(player, [player] { player->restart(); });
    m_engine->invalidatePrepared();
    RecordEntry event =
        RecordEntry::event(m_clock->now(), BellOutcome::BellsStalled, m_session->currentGroup());
    event.detail = QStringLiteral("%1 秒没有响应").arg((stalledMs + 500) / 1000);
    m_recordKeeper->add(event);
}

bool Program::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Paint)
        QTimer::singleShot(0, this, &Program::finishStartUp);
    return QObject::eventFilter(watched, event);
}

void Program::finishStartUp()
{
    if (m_firstFrame)
        return;
    m_firstFrame = true;
    m_window->removeEventFilter(this);
    if (!m_heldMessages.isEmpty()) {
        // Once above the main window, where the operator looks.
        QMessageBox *box = m_messages->show(std::exchange(m_heldMessages, {}).join(QLatin1Char('\n')));
        box->activateWindow();
    }
    if (m_timetable->isRunning())
        setUpVoice();
    connect(m_timetable.get(), &Timetable::runningChanged, this, [this](bool running) {
        if (running)
            setUpVoice();
    });
    // Asking whether the desktop has a tray can take a call on the session bus, and the
    // icon is drawn from its image files: neither belongs before the window's first frame.
    setUpTray();
    m_window->webPanel()->start();
    // Not needed for the first frame either: the engine notices a sleep by its clocks too.
    m_sleep = std::make_unique<SleepWatcher>();
    connect(m_sleep.get(), &SleepWatcher::sleepingChanged, m_engine.get(), &BellEngine::setSleeping);
    // While the bells run the machine stays awake, where the session may keep it so.
    m_sleepInhibitor = std::make_unique<SleepInhibitor>();
    connect(m_timetable.get(), &Timetable::runningChanged, m_sleepInhibitor.get(),
            &SleepInhibitor::setWanted);
    m_sleepInhibitor->setWanted(m_timetable->isRunning());
    // With a server the clock mark compares with the server's clock; without one, with
    // network time as the system keeps it.
    if (!m_serverMode) {
        m_clockSync = std::make_unique<ClockSyncWatcher>();
        connect(m_clockSync.get(), &ClockSyncWatcher::unsynchronisedChanged, m_window->clockSign(),
                &ClockSign::setUnsynchronised);
        m_clockSync->start();
    }
}

void Program::setUpTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    auto *ringNowMenu = new RingNowMenu(SoundFolders(m_location.soundFolders()));
    connect(ringNowMenu, &RingNowMenu::ringRequested, this, &Program::ringNow);
    connect(ringNowMenu, &RingNowMenu::previewRequested, this, &Program::previewSound);
    m_tray = std::make_unique<TrayIcon>(ringNowMenu);
    MainWindow *window = m_window.get();
    connect(m_tray.get(), &TrayIcon::showWindowRequested, window, [window] {
        window->showNormal();
        window->raise();
        window->activateWindow();
    });
    connect(m_tray.get(), &TrayIcon::startStopRequested, window, &MainWindow::clickRunButton);
    connect(m_tray.get(), &TrayIcon::recordRequested, this, &Program::onRecordWindow);
    connect(m_timetable.get(), &Timetable::runningChanged, m_tray.get(), &TrayIcon::setRunning);
    connect(window->speaker(), &SpeakerIndicator::problemChanged, m_tray.get(), &TrayIcon::setProblem);
    connect(m_nextBell.get(), &NextBell::textChanged, m_tray.get(), &TrayIcon::setNextBell);
    m_tray->setRunning(m_timetable->isRunning());
    m_tray->setProblem(window->speaker()->hasProblem());
    m_tray->setNextBell(m_nextBell->text());
}

void Program::setUpVoice()
{
    if (std::exchange(m_voiceSetUp, true))
        return;
    if (!m_bellThread) {
        makeVoice();
        return;
    }
    // The library's start looks for a sound server and waits up to 30 s for one that does
    // not answer: that wait is never the bells'. Their thread makes every later call.
    m_voiceStarter.reset(QThread::create([] {
        if (const SoundLibrary *library = soundLibrary())
            library->startSpeech();
    }));
    connect(m_voiceStarter.get(), &QThread::finished, this, [this] {
        m_voiceStarter->wait();
        m_voiceStarter.reset();
        makeVoice();
    });
    m_voiceStarter->start();
}

void Program::makeVoice()
{
    // Every call of the speech library is made on the bells' thread: its state is global.
    QMetaObject::invokeMethod(m_engine.get(), [this] {
        const SoundLibrary *library = soundLibrary();
        if (!library)
            return;
        m_voice = library->makeVoice();
        m_engine->setVoice(m_voice.get());
        const QStringList voices = m_voice->voices();
        const int current = m_voice->currentVoice();
        SpeechVoice *voice = m_voice.get();
        QMetaObject::invokeMethod(this, [this, voice, voices, current] {
            m_window->setVoices(voices, current);
            connect(m_window.get(), &MainWindow::voiceChosen, voice, &SpeechVoice::selectVoice);
        });
    });
}

StartUpSequence::Attempt Program::tryStoreAtStart()
{
    using Outcome = StartUpSequence::Attempt::Outcome;
    auto failure = [](const Database &database) {
        return StartUpSequence::Attempt{database.isBusy() ? Outcome::Busy : Outcome::Refused,
                                        database.errorString()};
    };
    // The first try waits for a lock as long as any statement does; the later ones must not
    // hold the window for that long every few seconds.
    const int busyTimeout = m_database->busyTimeout();
    if (m_startUp->hasWaited())
        m_database->setBusyTimeout(StartUpSequence::RetryBusyTimeoutMs);
    const auto restoreTimeout = qScopeGuard([this, busyTimeout] { m_database->setBusyTimeout(busyTimeout); });
    if (!m_database->open())
        return failure(*m_database);
    if (!m_recordKeeper->record() && !m_recordKeeper->open(m_database->filePath()) &&
        m_recordKeeper->isBusy())
        return {Outcome::Busy, m_recordKeeper->errorString()};
    m_startSettings = m_settings->load();
    if (!m_startSettings && m_database->isBusy())
        return failure(*m_database);
    return {Outcome::Ready, {}};
}

void Program::onStartUpState(StartUpSequence::State state)
{
    if (state == StartUpSequence::State::WaitingForStore)
        m_storeSign->showWaiting(m_startUp->startedAt(), m_startUp->waitReason());
    else
        m_storeSign->showDone();
}

void Program::applySettings()
{
    openRecord();
    useServerIfChosen();
    m_opening->run({m_startSettings, m_startSettings ? QString() : m_settings->errorString(),
                    m_startUp->startedAt(), m_startUp->hasWaited()},
                   m_serverMode.get());
}

void Program::useServerIfChosen()
{
    const std::optional<ServerConfig> config = m_serverSettings->load();
    if (!config || !config->enabled)
        return;
    // Every record is written here first, with this PC's place and a key of its own, and
    // taken to the server later: a bell never waits for the network.
    m_recordKeeper->setPlace(config->place);
    m_serverMode = std::make_unique<ServerMode>(
        *config, ServerMode::Local{*m_database, *m_groups, *m_backend, *m_session, *m_calendar, *m_clock},
        record());
    ServerMode *server = m_serverMode.get();
    connect(server, &ServerMode::noted, m_recordKeeper.get(), &RecordKeeper::add);
    m_serverSigns = std::make_unique<ServerSigns>(server->link(), *m_window, *m_clock);
    connect(&server->watch(), &GroupWatch::judging, m_window->gridView(), &GridView::finishEditing);
    connect(m_recordKeeper.get(), &RecordKeeper::written, &server->delivery(), &RecordDelivery::deliver);
}

GroupBackend &Program::groups()
{
    if (m_serverMode)
        return m_serverMode->groups();
    return *m_backend;
}

ServerLink *Program::serverLink()
{
    return m_serverMode ? &m_serverMode->link() : nullptr;
}

ServerAwaySign *Program::serverSign() const
{
    return m_serverSigns ? m_serverSigns->awaySign() : nullptr;
}

RecordDelivery *Program::recordDelivery()
{
    return m_serverMode ? &m_serverMode->delivery() : nullptr;
}

RecordWriter &Program::recordWriter()
{
    return m_recordKeeper->writer();
}

BellRecord *Program::record()
{
    return m_recordKeeper->record();
}

void Program::openRecord()
{
    // The start is recorded when it happened, also when the store kept it waiting. What rang
    // or was recorded today and yesterday never rings again, also after a restart within a
    // bell's minute.
    if (const auto minutes = m_recordKeeper->begin(m_startUp->startedAt()))
        m_engine->remember(*minutes);
}

void Program::onRecorded(const RecordEntry &entry)
{
    if (entry.isProblem())
        m_window->speaker()->setProblem(entry.describe());
}

void Program::ringNow(const QString &soundName)
{
    setUpVoice();
    m_engine->ringNow(soundName);
}

void Program::previewSound(const QString &soundName)
{
    setUpVoice();
    m_engine->preview(soundName);
}

RecordDialog *Program::recordDialog() const
{
    return m_dialogs.record.current();
}

void Program::onRecordWindow()
{
    m_window->speaker()->setProblem({});
    m_recordKeeper->flush();
    // Every building's whole record is much to fetch: with the server, today comes first.
    m_dialogs.record.open([this] {
        // The dialog reads the file over a connection of its own, off the window's thread.
        return new RecordDialog(record() ? m_database->filePath() : QString(), serverLink(), m_window.get(),
                                m_serverMode ? m_clock->now().date() : QDate());
    });
}

void Program::connectCommands()
{
    MainWindow *window = m_window.get();
    connect(window, &MainWindow::addRowsRequested, this, &Program::onAddRows);
    connect(window, &MainWindow::removeRowsRequested, this, &Program::onRemoveRows);
    connect(window, &MainWindow::saveRequested, this, &Program::onSave);
    connect(window, &MainWindow::saveAsRequested, this,
            [this] { openSaveDialog(GroupSession::saveAsCaption()); });
    connect(window, &MainWindow::startStopRequested, m_engine.get(), &BellEngine::toggle);
    connect(window, &MainWindow::newRequested, this, &Program::onNew);
    connect(window, &MainWindow::openRequested, this, &Program::onOpen);
    connect(window, &MainWindow::deleteRequested, this, &Program::onDelete);
    connect(window, &MainWindow::settingsRequested, this, &Program::onSettings);
    connect(window, &MainWindow::recordRequested, this, &Program::onRecordWindow);
    connect(window, &MainWindow::serverRequested, this, &Program::onServer);
    connect(window, &MainWindow::closing, this, &Program::onClosing);
    auto *ringNowMenu = new RingNowMenu(SoundFolders(m_location.soundFolders()), window);
    window->addGroupsSubmenu(ringNowMenu);
    connect(ringNowMenu, &RingNowMenu::ringRequested, this, &Program::ringNow);
    connect(ringNowMenu, &RingNowMenu::previewRequested, this, &Program::previewSound);
    connect(window->gridView(), &GridView::previewRequested, this, &Program::previewSound);
    ExchangeCommands *exchange = m_exchange.get();
    connect(window, &MainWindow::exportRequested, exchange, &ExchangeCommands::onExport);
    connect(window, &MainWindow::importRequested, exchange, &ExchangeCommands::onImport);
    connect(window, &MainWindow::backupRequested, exchange, &ExchangeCommands::onBackup);
    connect(window, &MainWindow::restoreRequested, exchange, &ExchangeCommands::onRestore);
    connect(exchange, &ExchangeCommands::message, this, &Program::showMessage);
    connect(exchange, &ExchangeCommands::storeClosing, this, &Program::onStoreClosing);
    // The file is replaced only once the record's writer has let go of it, on its own thread.
    exchange->setStoreRelease(
        [this](std::function<void()> released) { m_recordKeeper->release(std::move(released)); });
    connect(exchange, &ExchangeCommands::storeReplaced, this, &Program::onStoreReplaced);
    connect(exchange, &ExchangeCommands::restored, this, &Program::onRestored);
    connect(window, &MainWindow::calendarRequested, this, &Program::onCalendar);
    CalendarFollower *follower = m_follower.get();
    connect(follower, &CalendarFollower::switching, window->gridView(), &GridView::finishEditing);
    connect(follower, &CalendarFollower::departureChanged, window->calendarSign(),
            &CalendarSign::setDeparture);
    connect(follower, &CalendarFollower::noted, m_recordKeeper.get(), &RecordKeeper::add);
    follower->setRecordLookup([this] { return record(); });
    connect(m_opening.get(), &StartUpOpening::message, this,
            [this](const QString &text) { showMessage(text); });
    connect(m_opening.get(), &StartUpOpening::calendarRead, window->calendarSign(), &CalendarSign::setPlan);
    // Direct: the new day's group is in the grid before the bells look at 00:00.
    connect(m_engine.get(), &BellEngine::dayBegins, m_calendar.get(), &CalendarKeeper::beginDay);
    // What the calendar decides reaches the engine in its plan of what rings.
    connect(m_calendar.get(), &CalendarKeeper::calendarChanged, m_engine.get(), &BellEngine::refreshPlan);
    connect(m_calendar.get(), &CalendarKeeper::planChanged, m_engine.get(), &BellEngine::refreshPlan);
    connect(m_calendar.get(), &CalendarKeeper::tomorrowPlanned, m_engine.get(), &BellEngine::refreshPlan);
    connect(m_calendar.get(), &CalendarKeeper::planChanged, window->calendarSign(), &CalendarSign::setPlan);

    connect(m_session.get(), &GroupSession::titleChanged, window, &MainWindow::setTitle);
    connect(m_session.get(), &GroupSession::titleChanged, this,
            [this] { m_engine->setGroupName(m_session->currentGroup()); });
    // A title that changes while the save dialog is open is the grid saved under a name.
    connect(m_session.get(), &GroupSession::titleChanged, this,
            [this] { m_follower->followAgain(m_dialogs.save.current() != nullptr); });
    connect(m_session.get(), &GroupSession::openDialogRequested, this, &Program::onOpenDialogRequested);

    connect(m_engine.get(), &BellEngine::shakeChanged, window->gridView(), &GridView::setShakeOffset);
    // A ring's problems go to the record and the speaker's mark, never into a window.
    // Straight to the writer's thread: a bell's row never waits for the window.
    connect(m_engine.get(), &BellEngine::recorded, &m_recordKeeper->writer(), &RecordWriter::add);
    connect(m_recordKeeper.get(), &RecordKeeper::added, this, &Program::onRecorded);
    connect(m_player.get(), &SoundPlayer::playingChanged, window, &MainWindow::setPlaying);
}

void Program::showMessage(const QString &message, QMessageBox::Icon icon)
{
    if (!m_firstFrame) {
        // Start-up messages are warnings; they wait for the first frame.
        m_heldMessages << message;
        return;
    }
    m_messages->show(message, icon);
}

QString Program::lastMessage() const
{
    return m_heldMessages.isEmpty() ? m_messages->lastMessage() : m_heldMessages.last();
}

void Program::onAddRows()
{
    m_dialogs.addRows.open([this] { return new AddRowsDialog(m_timetable->grid(), m_window.get()); });
}

void Program::onRemoveRows()
{
    m_timetable->grid().removeCheckedRows();
}

void Program::onSave()
{
    m_session->save([this](GroupSession::SaveOutcome outcome) {
        switch (outcome) {
        case GroupSession::SaveOutcome::NeedsName:
            openSaveDialog(GroupSession::saveCaption());
            break;
        case GroupSession::SaveOutcome::Newer:
            openNewerVersionDialog(m_session->errorString());
            break;
        case GroupSession::SaveOutcome::Failed:
            showMessage(m_session->errorString());
            break;
        case GroupSession::SaveOutcome::Saved:
            m_follower->followAgain(true);
            break;
        }
    });
}

void Program::openNewerVersionDialog(const QString &message)
{
    NewerVersionDialog *dialog = m_dialogs.newer.open([this] {
        auto *newer = new NewerVersionDialog(*m_session, m_window.get());
        connect(newer, &NewerVersionDialog::savedOver, this, [this] { m_follower->followAgain(true); });
        return newer;
    });
    dialog->setMessage(message);
}

void Program::openSaveDialog(const QString &caption)
{
    SaveDialog *dialog = m_dialogs.save.open([this] { return new SaveDialog(*m_session, m_window.get()); });
    dialog->setWindowTitle(caption);
}

void Program::onNew()
{
    askBeforeReplacing(m_session->requestNew());
}

void Program::onOpen()
{
    askBeforeReplacing(m_session->requestOpen());
}

void Program::askBeforeReplacing(const std::optional<GroupSession::Question> &question)
{
    if (question) {
        m_dialogs.question.open([this] { return new SaveQuestionDialog(*m_session, m_window.get()); })
            ->setQuestion(*question);
    } else if (!m_session->errorString().isEmpty()) {
        // Refused: a command still waits for its answer.
        showMessage(m_session->errorString());
    }
}

void Program::onOpenDialogRequested()
{
    m_dialogs.open.open([this] { return new OpenDialog(*m_session, m_window.get()); });
}

void Program::onDelete()
{
    m_dialogs.remove.open([this] {
        auto *dialog = new DeleteDialog(*m_session, m_window.get());
        dialog->setCalendarUses(
            [this](const QString &group) { return m_calendar->calendar().usesOfGroup(group); });
        return dialog;
    });
}

void Program::onSettings()
{
    m_dialogs.settings.open(
        [this] { return new SettingsDialog(*m_settings, groups(), *m_autostart, m_window.get()); });
}

ServerDialog *Program::serverDialog() const
{
    return m_dialogs.server.current();
}

void Program::onServer()
{
    m_dialogs.server.open(
        [this] { return new ServerDialog(*m_serverSettings, *m_database, m_window.get()); });
}

void Program::onStoreClosing()
{
    // Judged against the store the rows came from, while it is still there.
    m_restoreOverUnsaved = hasUnsavedRows();
    // The record's connections let go in the store's release; entries written meanwhile
    // wait in the writer and go into the restored record.
    if (m_serverMode)
        m_serverMode->delivery().setRecord(nullptr);
    m_dialogs.record.close();
}

void Program::onStoreReplaced()
{
    m_recordKeeper->reopen();
    if (m_serverMode)
        m_serverMode->delivery().setRecord(record());
    // Dialogs that hold what the old store said would write it back or offer groups
    // that are gone.
    m_dialogs.open.close();
    m_dialogs.remove.close();
    m_dialogs.settings.close();
    m_dialogs.question.close();
    m_dialogs.calendar.close();
    m_dialogs.server.close();
    m_session->reload([this](bool reloaded) {
        if (!reloaded)
            showMessage(m_session->errorString());
    });
    // The restored file brings its own calendar; the plan follows it at once.
    m_calendar->reload([this](bool read, const QString &error) {
        if (!read)
            showMessage(QStringLiteral("校历读取失败：") + error);
    });
    m_timetable->sounds() = SoundList(m_location.soundFolders());
    if (const std::optional<Settings> settings = m_settings->load()) {
        m_engine->setSpeakFlag(settings->speakPeriods);
        // The autostart entry lives outside the store: it follows the restored setting.
        if (settings->startWithSystem != m_autostart->exists()) {
            if (!settings->startWithSystem)
                m_autostart->remove();
            else if (!m_autostart->write())
                showMessage(QStringLiteral("无法写入随系统启动的设置。"));
        }
    }
}

bool Program::hasUnsavedRows()
{
    if (m_session->isNewTimetable())
        return !m_timetable->grid().isEmpty();
    return m_session->hasChanges();
}

void Program::onRestored()
{
    if (m_restoreOverUnsaved)
        return;
    const std::optional<Settings> settings = m_settings->load();
    if (!settings)
        return;
    // A group the calendar names for today wins, as at start-up; following the plan has
    // opened it already.
    if (m_calendar->todayPlan().group.isEmpty() && settings->openGroupAtStart &&
        !settings->startGroup.isEmpty() && m_session->currentGroup() != settings->startGroup) {
        m_window->gridView()->finishEditing();
        m_session->switchTo(settings->startGroup, [this](GroupSession::SwitchOutcome outcome) {
            if (outcome == GroupSession::SwitchOutcome::Failed)
                showMessage(m_session->errorString());
        });
    }
    // Already running, the bells go on as they are.
    if (settings->runAtStart)
        m_engine->start();
}

CalendarDialog *Program::calendarDialog() const
{
    return m_dialogs.calendar.current();
}

void Program::onCalendar()
{
    m_dialogs.calendar.open([this] { return new CalendarDialog(*m_calendar, groups(), m_window.get()); });
}

QStringList Program::calendarNotes() const
{
    return m_follower->notes();
}

void Program::onClosing()
{
    m_dialogs.addRows.close();
    m_wheel->uninstall();
}

} // namespace Korvale
