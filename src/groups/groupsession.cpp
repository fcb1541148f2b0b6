#include "groupsession.h"

#include "grid/timetable.h"
#include "store/groupstore.h"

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

QString duplicateNameMessage()
{
    return QStringLiteral("铃声组名重复，请重新命名！！");
}

} // namespace

QString GroupSession::titleFor(const QString &group)
{
    return group + QStringLiteral("-Korvale");
}

QString GroupSession::questionCaption(Command command, const QString &group)
{
    const QString verb = command == Command::New ? QStringLiteral("新建") : QStringLiteral("打开");
    return verb + QStringLiteral("前是否保存当前铃声组-") + group + QStringLiteral("？");
}

GroupSession::GroupSession(Timetable &timetable, GroupStore &store, QObject *parent)
    : QObject(parent), m_grid(timetable.grid()), m_store(store), m_currentGroup(GroupStore::scratchName())
{
}

GroupSession::~GroupSession() = default;

bool GroupSession::isNewTimetable() const
{
    return m_currentGroup == GroupStore::scratchName();
}

bool GroupSession::storeFailed()
{
    m_error = m_store.errorString();
    if (m_error.isEmpty())
        m_error = QStringLiteral("铃声组数据库操作失败。");
    return false;
}

void GroupSession::setCurrentGroup(const QString &name)
{
    const QString before = title();
    m_currentGroup = name;
    if (title() != before)
        emit titleChanged(title());
}

void GroupSession::startNewTimetable()
{
    setCurrentGroup(GroupStore::scratchName());
    m_grid.emptyGrid();
}

QString GroupSession::nameError(const QString &name)
{
    m_error.clear();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        m_error = emptyNameMessage();
    } else if (trimmed == GroupStore::scratchName()) {
        m_error = scratchNameMessage();
    } else {
        const std::optional<bool> exists = m_store.groupExists(trimmed);
        if (!exists)
            storeFailed();
        else if (*exists)
            m_error = duplicateNameMessage();
    }
    return m_error;
}

GroupSession::SaveOutcome GroupSession::save()
{
    m_error.clear();
    if (isNewTimetable())
        return SaveOutcome::NeedsName;
    if (!m_store.replaceGroup(m_currentGroup, m_grid)) {
        storeFailed();
        return SaveOutcome::Failed;
    }
    return SaveOutcome::Saved;
}

bool GroupSession::saveAs(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (!nameError(trimmed).isEmpty())
        return false;
    if (!m_store.saveGroup(trimmed, m_grid))
        return storeFailed();
    setCurrentGroup(trimmed);
    return true;
}

std::optional<bool> GroupSession::hasChanges()
{
    m_error.clear();
    if (!m_store.replaceGroup(GroupStore::scratchName(), m_grid)) {
        storeFailed();
        return std::nullopt;
    }
    const std::optional<GroupStore::Comparison> result =
        m_store.compareGroups(m_currentGroup, GroupStore::scratchName());
    if (!result) {
        storeFailed();
        return std::nullopt;
    }
    return *result == GroupStore::Comparison::Different;
}

std::optional<GroupSession::Question> GroupSession::request(Command command)
{
    m_error.clear();
    if (m_grid.isEmpty()) {
        if (command == Command::Open)
            emit openDialogRequested();
        return std::nullopt;
    }
    if (isNewTimetable())
        return Question{.command = command,
                        .group = GroupStore::scratchName(),
                        .caption = questionCaption(command, GroupStore::scratchName()),
                        .nameBoxVisible = true,
                        .message = {}};

    // When the change test cannot run, asking is the safe answer: nothing is emptied
    // without the operator's word, and the question shows why it was asked.
    const std::optional<bool> changed = hasChanges();
    if (!changed || *changed)
        return Question{.command = command,
                        .group = m_currentGroup,
                        .caption = questionCaption(command, m_currentGroup),
                        .nameBoxVisible = false,
                        .message = changed ? QString() : m_error};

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

GroupSession::Answer GroupSession::answerYes(const Question &question, const QString &name)
{
    m_error.clear();
    const std::optional<Match> match = matchQuestion(question);
    if (!match)
        return Answer::Ignored;

    // The rows are saved before anything is emptied: a failed save keeps them all.
    if (match->named) {
        if (!m_store.replaceGroup(m_currentGroup, m_grid)) {
            storeFailed();
            return Answer::Failed;
        }
    } else {
        const QString trimmed = name.trimmed();
        if (!nameError(trimmed).isEmpty())
            return Answer::Failed;
        if (!m_store.saveGroup(trimmed, m_grid)) {
            storeFailed();
            return Answer::Failed;
        }
    }
    startNewTimetable();
    if (match->command == Command::Open)
        emit openDialogRequested();
    return Answer::Done;
}

GroupSession::Answer GroupSession::answerNo(const Question &question)
{
    m_error.clear();
    const std::optional<Match> match = matchQuestion(question);
    if (!match)
        return Answer::Ignored;
    startNewTimetable();
    if (match->command == Command::Open)
        emit openDialogRequested();
    return Answer::Done;
}

std::optional<QStringList> GroupSession::listGroups()
{
    m_error.clear();
    std::optional<QStringList> groups = m_store.listGroups();
    if (!groups)
        storeFailed();
    return groups;
}

GroupSession::SwitchOutcome GroupSession::switchTo(const QString &name)
{
    m_error.clear();
    if (!isNewTimetable() && name == m_currentGroup)
        return SwitchOutcome::AlreadyOpen;
    const std::optional<bool> exists = m_store.groupExists(name);
    if (!exists) {
        storeFailed();
        return SwitchOutcome::Failed;
    }
    if (!*exists || name == GroupStore::scratchName())
        return SwitchOutcome::Missing;
    if (!m_grid.isEmpty()) {
        if (isNewTimetable())
            return SwitchOutcome::Unsaved;
        const std::optional<bool> changed = hasChanges();
        if (!changed)
            return SwitchOutcome::Failed;
        if (*changed)
            return SwitchOutcome::Unsaved;
        startNewTimetable();
    }
    return open(name) ? SwitchOutcome::Opened : SwitchOutcome::Failed;
}

bool GroupSession::open(const QString &name)
{
    return load(name, true);
}

bool GroupSession::openIfStored(const QString &name)
{
    return load(name, false);
}

bool GroupSession::load(const QString &name, bool missingFails)
{
    m_error.clear();
    // The scratch group is never listed: the operator cannot open it. At start-up it may be
    // the group named to open; its rows come back as the new timetable they were.
    if (name.isEmpty() || (missingFails && name == GroupStore::scratchName())) {
        if (!missingFails)
            return true;
        m_error = QStringLiteral("铃声组“%1”不存在。").arg(name);
        return false;
    }
    // The store refuses a grid that holds rows: loading appends, and would mix two timetables.
    switch (m_store.loadGroup(name, m_grid)) {
    case GroupStore::LoadResult::Loaded:
        setCurrentGroup(name);
        return true;
    case GroupStore::LoadResult::NotStored:
        if (missingFails)
            return storeFailed();
        m_error.clear();
        return true;
    case GroupStore::LoadResult::Failed:
        break;
    }
    return storeFailed();
}

bool GroupSession::reload()
{
    const QString current = m_currentGroup;
    startNewTimetable();
    return openIfStored(current);
}

bool GroupSession::deleteGroup(const QString &name)
{
    m_error.clear();
    const QString trimmed = name.trimmed();
    // The store goes first: when it fails, the grid's rows are still there.
    if (!m_store.deleteGroup(trimmed))
        return storeFailed();
    if (!isNewTimetable() && trimmed == m_currentGroup)
        startNewTimetable();
    return true;
}

} // namespace Korvale
