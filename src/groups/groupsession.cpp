/*
 * Drives the current bell timetable against a GroupBackend: naming, saving, opening, switching,
 * reloading and deleting groups, each ending in a callback. Calls that change the grid or the
 * current group go through answered(), which marks the session busy until the backend replies.
 * Meanwhile, calls that check refuseWhenBusy() fail at once. listGroups, groupRows, importGroups
 * and loadAhead use guarded() alone and never mark it busy. m_currentGroup holds the scratch name
 * while the grid is a new, unnamed timetable. m_baseVersion is the stored version the grid was
 * loaded or saved as, and m_error holds the message of the last failure for the caller to read.
 */
#include "groupsession.h"

#include "grid/textlimit.h"
#include "grid/timetable.h"
#include "groupbackend.h"
#include "store/groupstore.h"

#include <QPointer>
#include <algorithm>
#include <utility>

namespace Korvale {

namespace {

QString emptyNameMessage()
{
    return QStringLiteral("铃声组名不能为空，请重新命名！！");
}

QString scratchNameMessage()
{
    return QStringLiteral("铃声组名不能为新建，请重新命名！！");
}

QString longNameMessage()
{
    return QStringLiteral("铃声组名不能超过 %1 个字，请重新命名！！").arg(TextLimit::MaxLength);
}

QString duplicateNameMessage()
{
    return QStringLiteral("铃声组名重复，请重新命名！！");
}

QString gridNotEmptyMessage()
{
    return QStringLiteral("请先清空表格，再打开铃声组。");
}

// Drops an answer that arrives for a session that is gone.
template <typename Handler> auto guarded(GroupSession *session, Handler handle)
{
    // QPointer reads null once the session is destroyed, so a late backend reply is dropped
    // instead of reaching freed members.
    return [alive = QPointer<GroupSession>(session), handle = std::move(handle)](auto &&...args) mutable {
        if (alive)
            handle(std::forward<decltype(args)>(args)...);
    };
}

std::vector<RowRecord> inTimeOrder(std::vector<RowRecord> rows)
{
    // Stable, so rows with equal timeValue keep their relative order, and equal row sets sort to
    // equal sequences.
    std::ranges::stable_sort(rows, {}, &RowRecord::timeValue);
    return rows;
}

} // namespace

QString GroupSession::titleFor(const QString &group)
{
    // The group name followed by "-Korvale", the scratch name included.
    return group + QStringLiteral("-Korvale");
}

QString GroupSession::questionCaption(Command command, const QString &group)
{
    const QString verb = command == Command::New ? QStringLiteral("新建") : QStringLiteral("打开");
    return verb + QStringLiteral("前是否保存当前铃声组-") + group + QStringLiteral("？");
}

// The checks run in order, and the first that fails decides: empty after trimming, the scratch
// name, too long for TextLimit, already in stored. An empty result accepts the name. The callers
// here pass an empty stored list and leave duplicates to groupExists in saveNew.
QString GroupSession::nameError(const QString &name, const QStringList &stored)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return emptyNameMessage();
    if (trimmed == GroupStore::scratchName())
        return scratchNameMessage();
    if (!TextLimit::fits(trimmed))
        return longNameMessage();
    if (stored.contains(trimmed))
        return duplicateNameMessage();
    return {};
}

// Every grid row becomes a RowRecord, in grid order. An empty grid gives an empty vector.
std::vector<RowRecord> GroupSession::rowsOf(const BellGrid &grid)
{
    std::vector<RowRecord> rows;
    rows.reserve(static_cast<size_t>(grid.rowCount()));
    for (int r = 0; r < grid.rowCount(); ++r)
        rows.push_back(RowRecord::fromGrid(grid, r));
    return rows;
}

// Starts on the scratch name, so isNewTimetable() holds until a group is taken or saved as
// current.
GroupSession::GroupSession(Timetable &timetable, GroupBackend &backend, QObject *parent)
    : QObject(parent), m_timetable(timetable), m_grid(timetable.grid()), m_backend(&backend),
      m_currentGroup(GroupStore::scratchName())
{
}

GroupSession::~GroupSession() = default;

template <typename Handler> auto GroupSession::answered(Handler handle)
{
    // Busy is set when the callback is built, just before the backend call it is passed to. It is
    // cleared before the handler runs, so the handler may start another backend call of its own.
    m_busy = true;
    return guarded(this, [this, handle = std::move(handle)](auto &&...args) mutable {
        m_busy = false;
        handle(std::forward<decltype(args)>(args)...);
    });
}

bool GroupSession::refuseWhenBusy()
{
    // True while a reply is outstanding; the caller then reports failure without touching the
    // grid.
    if (!m_busy)
        return false;
    m_error = busyMessage();
    return true;
}

bool GroupSession::isNewTimetable() const
{
    return m_currentGroup == GroupStore::scratchName();
}

void GroupSession::setBackend(GroupBackend &backend)
{
    m_backend = &backend;
}

void GroupSession::setCurrentGroup(const QString &name)
{
    // titleChanged fires only when the title text differs, so setting the same name again emits
    // nothing.
    const QString before = title();
    m_currentGroup = name;
    if (title() != before)
        emit titleChanged(title());
}

void GroupSession::startNewTimetable()
{
    // The stored rows are cleared too, so nothing of the previous group remains in the timetable.
    setCurrentGroup(GroupStore::scratchName());
    m_grid.emptyGrid();
    m_timetable.setStoredRows({});
}

void GroupSession::save(Then<SaveOutcome> done)
{
    // Saves against the version this grid came from; saveOver passes AnyVersion instead.
    saveCurrent(m_baseVersion, std::move(done));
}

void GroupSession::saveOver(Then<SaveOutcome> done)
{
    saveCurrent(GroupStore::AnyVersion, std::move(done));
}

void GroupSession::saveCurrent(qint64 base, Then<SaveOutcome> done)
{
    m_error.clear();
    // These early exits call done before any backend call, so the callback may run before
    // saveCurrent returns.
    if (refuseWhenBusy())
        return done(SaveOutcome::Failed);
    // An unnamed timetable cannot be saved in place: the caller must ask for a name and use
    // saveAs.
    if (isNewTimetable())
        return done(SaveOutcome::NeedsName);
    // The rows are taken now. What is recorded as stored is exactly what was sent, even if the
    // grid changes while the save is under way.
    std::vector<RowRecord> rows = rowsOf(m_grid);
    m_backend->saveGroup(m_currentGroup, rows, GroupBackend::SaveMode::Replace, base,
                         answered([this, rows, done](const GroupBackend::Saved &saved) {
                             m_error = saved.error;
                             // On success, the returned version becomes the base for the next
                             // save, and the backend keeps a copy of the rows.
                             if (saved.ok) {
                                 m_baseVersion = saved.version;
                                 m_timetable.setStoredRows(rows);
                                 m_backend->keepCopy(m_currentGroup, rows);
                             }
                             if (saved.ok)
                                 return done(SaveOutcome::Saved);
                             // newer is only consulted after a failed save. Newer lets the caller
                             // offer saveOver.
                             done(saved.newer ? SaveOutcome::Newer : SaveOutcome::Failed);
                         }));
}

void GroupSession::keepStored(Then<bool> done)
{
    m_error.clear();
    if (refuseWhenBusy())
        return done(false);
    // A new timetable has no stored group to go back to, so this succeeds at once.
    if (isNewTimetable())
        return done(true);
    const QString name = m_currentGroup;
    // The grid keeps its rows until the stored ones are here.
    m_backend->loadGroup(name, answered([this, name, done](GroupBackend::Loaded loaded) {
                             // The current group changed while loading, so these rows belong to
                             // another group and are not taken.
                             if (name != m_currentGroup)
                                 return done(false);
                             switch (loaded.result) {
                             case GroupStore::LoadResult::Failed:
                                 m_error = loaded.error;
                                 return done(false);
                             case GroupStore::LoadResult::NotStored:
                                 // The group is no longer stored, so the grid falls back to a new,
                                 // empty timetable.
                                 startNewTimetable();
                                 return done(true);
                             case GroupStore::LoadResult::Loaded:
                                 break;
                             }
                             // The edited rows are dropped only now that the stored ones are here,
                             // so that take() finds the grid empty.
                             m_grid.emptyGrid();
                             done(take(name, loaded.rows, loaded.storedOrder, loaded.version));
                         }));
}

void GroupSession::saveNew(const QString &name, bool becomesCurrent, Then<bool> done)
{
    // The rows are taken now: what the operator saved is the grid as it was at the click.
    m_backend->groupExists(name, answered([this, name, becomesCurrent, rows = rowsOf(m_grid),
                                           done](std::optional<bool> stored, const QString &error) {
                               // A failed lookup (nullopt) reports the backend's error; an
                               // existing group reports the duplicate-name message.
                               if (!stored || *stored) {
                                   m_error = stored ? duplicateNameMessage() : error;
                                   return done(false);
                               }
                               // The outer answered() has already cleared busy, and this call sets
                               // it again until the save replies.
                               m_backend->saveGroup(name, rows, GroupBackend::SaveMode::New,
                                                    GroupStore::AnyVersion,
                                                    answered([this, name, becomesCurrent, rows,
                                                              done](const GroupBackend::Saved &saved) {
                                                        m_error = saved.error;
                                                        // With becomesCurrent false, as for a New/Open
                                                        // question, the grid keeps its old name, since
                                                        // finishAnswer empties it afterwards.
                                                        if (saved.ok && becomesCurrent) {
                                                            setCurrentGroup(name);
                                                            m_baseVersion = saved.version;
                                                            m_timetable.setStoredRows(rows);
                                                            m_backend->keepCopy(name, rows);
                                                        }
                                                        done(saved.ok);
                                                    }));
                           }));
}

void GroupSession::saveAs(const QString &name, Then<bool> done)
{
    m_error.clear();
    if (refuseWhenBusy())
        return done(false);
    // Duplicates are not checked here: saveNew asks the store through groupExists.
    const QString trimmed = name.trimmed();
    m_error = nameError(trimmed, {});
    if (!m_error.isEmpty())
        return done(false);
    saveNew(trimmed, true, done);
}

bool GroupSession::hasChanges() const
{
    return m_timetable.isModified();
}

std::optional<GroupSession::Question> GroupSession::request(Command command)
{
    m_error.clear();
    if (refuseWhenBusy())
        return std::nullopt;
    // An empty grid has nothing to save. New stops here, and Open asks for the open dialog at
    // once.
    if (m_grid.isEmpty()) {
        if (command == Command::Open)
            emit openDialogRequested();
        return std::nullopt;
    }
    // An unnamed timetable with rows is always asked about, with the name box shown so that Yes
    // can name it.
    if (isNewTimetable())
        return Question{.command = command,
                        .group = GroupStore::scratchName(),
                        .caption = questionCaption(command, GroupStore::scratchName()),
                        .nameBoxVisible = true,
                        .message = {}};

    const bool changed = hasChanges();
    // The scratch group keeps the rows judged. A file that refuses it costs nothing: the
    // rows are either the current group's own or still in the grid, and the answer stands.
    m_backend->keepScratch(m_timetable.rows());
    // A changed named group is asked about before it is left. The question records the group so
    // that a late answer can be matched.
    if (changed)
        return Question{.command = command,
                        .group = m_currentGroup,
                        .caption = questionCaption(command, m_currentGroup),
                        .nameBoxVisible = false,
                        .message = {}};

    // An unchanged named group is left without asking, since the store still holds its rows.
    startNewTimetable();
    if (command == Command::Open)
        emit openDialogRequested();
    return std::nullopt;
}

std::optional<GroupSession::Question> GroupSession::requestNew()
{
    return request(Command::New);
}

std::optional<GroupSession::Question> GroupSession::requestOpen()
{
    return request(Command::Open);
}

std::optional<GroupSession::Match> GroupSession::matchQuestion(const Question &question) const
{
    // A question for a new timetable always stands: its answer names the group. A question
    // about a named group stands while that group is still the current one.
    if (question.group == GroupStore::scratchName())
        return Match{question.command, false};
    if (question.group == m_currentGroup)
        return Match{question.command, true};
    return std::nullopt;
}

void GroupSession::finishAnswer(const Match &match)
{
    startNewTimetable();
    if (match.command == Command::Open)
        emit openDialogRequested();
}

void GroupSession::answerYes(const Question &question, const QString &name, Then<Answer> done)
{
    m_error.clear();
    if (refuseWhenBusy())
        return done(Answer::Failed);
    // A question about a group that is no longer current is Ignored: nothing is saved or emptied.
    const std::optional<Match> match = matchQuestion(question);
    if (!match)
        return done(Answer::Ignored);

    // The rows are saved before anything is emptied: a failed save keeps them all.
    const auto finish = [this, match = *match, done](bool saved) {
        if (!saved)
            return done(Answer::Failed);
        finishAnswer(match);
        done(Answer::Done);
    };
    if (match->named) {
        // Saved against m_baseVersion, as save() does, not against AnyVersion.
        m_backend->saveGroup(m_currentGroup, rowsOf(m_grid), GroupBackend::SaveMode::Replace, m_baseVersion,
                             answered([this, finish](const GroupBackend::Saved &saved) {
                                 m_error = saved.error;
                                 // The choice is the main window's "保存": here nothing is emptied.
                                 if (saved.newer)
                                     m_error += QStringLiteral("请先点“保存”决定保留哪个版本。");
                                 finish(saved.ok);
                             }));
        return;
    }
    // The scratch case validates the name from the box as saveAs does. saveNew then saves it
    // without making it current.
    const QString trimmed = name.trimmed();
    m_error = nameError(trimmed, {});
    if (!m_error.isEmpty())
        return done(Answer::Failed);
    saveNew(trimmed, false, finish);
}

// No saves nothing. A matching question just empties the grid, and for Open asks for the dialog;
// unlike answerYes, this answers synchronously.
GroupSession::Answer GroupSession::answerNo(const Question &question)
{
    m_error.clear();
    if (refuseWhenBusy())
        return Answer::Failed;
    const std::optional<Match> match = matchQuestion(question);
    if (!match)
        return Answer::Ignored;
    finishAnswer(*match);
    return Answer::Done;
}

void GroupSession::listGroups(Then<std::optional<QStringList>> done)
{
    // Not marked busy and not refused while busy, so a list can be fetched during another call.
    // m_error is set from the reply, and is empty on success.
    m_backend->listGroups(
        guarded(this, [this, done](const std::optional<QStringList> &names, const QString &error) {
            m_error = error;
            done(names);
        }));
}

void GroupSession::groupRows(const QString &name, Then<std::optional<std::vector<RowRecord>>> done)
{
    // Reads a group's rows without touching the grid, the current group or the versions. NotStored
    // and Failed both give nullopt and differ only in m_error.
    m_backend->loadGroup(name, guarded(this, [this, done](GroupBackend::Loaded loaded) {
                             m_error = loaded.error;
                             if (loaded.result == GroupStore::LoadResult::Loaded)
                                 done(std::move(loaded.rows));
                             else
                                 done(std::nullopt);
                         }));
}

void GroupSession::importGroups(std::vector<ExchangeGroup> groups, Then<bool> done)
{
    // Not marked busy either, and the grid is untouched whatever the outcome.
    m_backend->saveGroups(std::move(groups), guarded(this, [this, done](bool saved, const QString &error) {
                              m_error = error;
                              done(saved);
                          }));
}

void GroupSession::switchTo(const QString &name, Then<SwitchOutcome> done)
{
    m_error.clear();
    // The preload is taken out first, so every path through switchTo, early failures included,
    // leaves it empty.
    const QString aheadName = std::exchange(m_aheadName, {});
    std::optional<std::vector<RowRecord>> aheadRows = std::exchange(m_aheadRows, std::nullopt);
    if (refuseWhenBusy())
        return done(SwitchOutcome::Failed);
    // A group already open as current loads nothing. The scratch name cannot be switched to and
    // reports Missing.
    if (!isNewTimetable() && name == m_currentGroup)
        return done(SwitchOutcome::AlreadyOpen);
    if (name == GroupStore::scratchName())
        return done(SwitchOutcome::Missing);
    // Rows preloaded for this very name are used without a backend call. storedOrder stays empty,
    // so take() records the rows themselves as stored.
    if (aheadRows && name == aheadName) {
        GroupBackend::Loaded loaded;
        loaded.result = GroupStore::LoadResult::Loaded;
        loaded.rows = std::move(*aheadRows);
        loaded.version = m_aheadVersion;
        return replaceUnlessChanged(name, loaded, done);
    }
    // The rows come first: the grid rings on unchanged until the group is here, and a
    // missing group or a failing store leaves it as it was.
    m_backend->loadGroup(name, answered([this, name, done](GroupBackend::Loaded loaded) {
                             replaceUnlessChanged(name, loaded, done);
                         }));
}

void GroupSession::loadAhead(const QString &name)
{
    // A new request drops rows preloaded for the old name. An empty name or the scratch name only
    // clears the preload.
    m_aheadRows.reset();
    m_aheadName = name == GroupStore::scratchName() ? QString() : name;
    if (m_aheadName.isEmpty())
        return;
    // Not marked busy: the operator's commands go on meanwhile.
    m_backend->loadGroup(name, guarded(this, [this, name](GroupBackend::Loaded loaded) {
                             // Asked again, dropped or used meanwhile: this answer is old.
                             if (name != m_aheadName || loaded.result != GroupStore::LoadResult::Loaded)
                                 return;
                             // The version is kept beside the rows so that switchTo can set the
                             // base as a load would.
                             m_aheadRows = std::move(loaded.rows);
                             m_aheadVersion = loaded.version;
                         }));
}

void GroupSession::forgetAhead(const QString &name)
{
    // Refreshes the preload only when it concerns name; any other name leaves it alone.
    if (!m_aheadName.isEmpty() && name == m_aheadName)
        loadAhead(name);
}

void GroupSession::reloadCurrent(Then<SwitchOutcome> done)
{
    reloadCurrent(false, std::move(done));
}

void GroupSession::reloadCurrentIfChanged(Then<SwitchOutcome> done)
{
    reloadCurrent(true, std::move(done));
}

void GroupSession::reloadCurrent(bool onlyWhenChanged, Then<SwitchOutcome> done)
{
    m_error.clear();
    if (refuseWhenBusy())
        return done(SwitchOutcome::Failed);
    // A new timetable has no stored group to reload.
    if (isNewTimetable())
        return done(SwitchOutcome::Missing);
    const QString name = m_currentGroup;
    m_backend->loadGroup(name, answered([this, name, onlyWhenChanged, done](GroupBackend::Loaded loaded) {
                             // Compared in the order loading gives, so that a group saved out
                             // of time order and its copy, which is kept sorted, count as one.
                             if (onlyWhenChanged && loaded.result == GroupStore::LoadResult::Loaded &&
                                 name == m_currentGroup &&
                                 inTimeOrder(loaded.rows) == inTimeOrder(m_timetable.storedRows())) {
                                 // What this PC based its grid on is that version: one opened
                                 // from the copy, or saved elsewhere unchanged, saves over it.
                                 if (loaded.version != GroupStore::UnknownVersion)
                                     m_baseVersion = loaded.version;
                                 // Same rows: the grid stays as it is, and only the base version
                                 // may move.
                                 return done(SwitchOutcome::AlreadyOpen);
                             }
                             // Different rows, a missing group or a failure take the same path as
                             // switchTo, so an edited grid reports Unsaved rather than being
                             // replaced.
                             replaceUnlessChanged(name, loaded, done);
                         }));
}

void GroupSession::replaceUnlessChanged(const QString &name, const GroupBackend::Loaded &loaded,
                                        const Then<SwitchOutcome> &done)
{
    switch (loaded.result) {
    case GroupStore::LoadResult::Failed:
        m_error = loaded.error;
        return done(SwitchOutcome::Failed);
    case GroupStore::LoadResult::NotStored:
        return done(SwitchOutcome::Missing);
    case GroupStore::LoadResult::Loaded:
        break;
    }
    // A non-empty grid is replaced only when it is a named group without changes. An unnamed
    // timetable with rows always reports Unsaved.
    if (!m_grid.isEmpty()) {
        if (isNewTimetable())
            return done(SwitchOutcome::Unsaved);
        // Judged against what this PC last loaded or saved: the rows that just arrived
        // are not yet what the grid is compared with.
        if (hasChanges())
            return done(SwitchOutcome::Unsaved);
        // Emptied first, because take() refuses a non-empty grid.
        startNewTimetable();
    }
    take(name, loaded.rows, loaded.storedOrder, loaded.version);
    done(SwitchOutcome::Opened);
}

void GroupSession::open(const QString &name, Then<bool> done)
{
    load(name, true, std::move(done));
}

void GroupSession::openIfStored(const QString &name, Then<bool> done)
{
    load(name, false, std::move(done));
}

bool GroupSession::take(const QString &name, const std::vector<RowRecord> &rows,
                        std::vector<RowRecord> storedOrder, qint64 version)
{
    // Loading appends, and would mix two timetables.
    if (!m_grid.isEmpty()) {
        m_error = gridNotEmptyMessage();
        return false;
    }
    // Only count rows are written, count being appendRows' return value.
    const int count = m_grid.appendRows(static_cast<int>(rows.size()));
    for (int r = 0; r < count; ++r)
        rows[static_cast<size_t>(r)].toGrid(m_grid, r);
    // The name and base version are set only after the rows are in the grid.
    setCurrentGroup(name);
    m_baseVersion = version;
    // A group saved out of time order loads sorted: the grid then differs from it until
    // it is saved again.
    m_timetable.setStoredRows(storedOrder.empty() ? rows : std::move(storedOrder));
    // The copy gets the rows in load order, not storedOrder.
    m_backend->keepCopy(name, rows);
    return true;
}

void GroupSession::load(const QString &name, bool missingFails, Then<bool> done)
{
    m_error.clear();
    if (refuseWhenBusy())
        return done(false);
    // The scratch group is never listed: the operator cannot open it. At start-up it may be
    // the group named to open; its rows come back as the new timetable they were.
    if (name.isEmpty() || (missingFails && name == GroupStore::scratchName())) {
        if (!missingFails)
            return done(true);
        m_error = QStringLiteral("铃声组“%1”不存在。").arg(name);
        return done(false);
    }
    if (!m_grid.isEmpty()) {
        m_error = gridNotEmptyMessage();
        return done(false);
    }
    m_backend->loadGroup(name, answered([this, name, missingFails, done](GroupBackend::Loaded loaded) {
                             switch (loaded.result) {
                             case GroupStore::LoadResult::Loaded:
                                 return done(take(name, loaded.rows, loaded.storedOrder, loaded.version));
                             // NotStored succeeds for openIfStored, leaving the grid empty, and
                             // fails for open.
                             case GroupStore::LoadResult::NotStored:
                                 if (missingFails)
                                     m_error = loaded.error;
                                 return done(!missingFails);
                             case GroupStore::LoadResult::Failed:
                                 break;
                             }
                             m_error = loaded.error;
                             done(false);
                         }));
}

void GroupSession::reload(Then<bool> done)
{
    m_error.clear();
    if (refuseWhenBusy())
        return done(false);
    const QString current = m_currentGroup;
    // The store was replaced: nothing loaded from the old one is taken.
    loadAhead({});
    // The grid is emptied before loading. If the current group is missing from the new store,
    // openIfStored still reports success with an empty, unnamed timetable.
    startNewTimetable();
    openIfStored(current, std::move(done));
}

void GroupSession::deleteGroup(const QString &name, Then<bool> done)
{
    m_error.clear();
    if (refuseWhenBusy())
        return done(false);
    const QString trimmed = name.trimmed();
    // A preload of the group being deleted is dropped, so switchTo cannot open it afterwards.
    if (trimmed == m_aheadName)
        loadAhead({});
    // The store goes first: when it fails, the grid's rows are still there.
    m_backend->deleteGroup(trimmed, answered([this, trimmed, done](bool deleted, const QString &error) {
                               m_error = error;
                               // Only a successful delete of the current named group empties the
                               // grid; deleting any other group leaves it untouched.
                               if (deleted && !isNewTimetable() && trimmed == m_currentGroup)
                                   startNewTimetable();
                               done(deleted);
                           }));
}

} // namespace Korvale
