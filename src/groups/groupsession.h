#pragma once

#include "groupbackend.h"
#include "store/rowrecord.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace Korvale {

class BellGrid;
class Timetable;

// The bell groups workflow: which stored group the grid is a working copy of, the window
// title that shows it, and the commands Save, Save As, New, Open and Delete with their
// questions. The current group is held here, not read back from the title, so a name
// containing "-" is saved under its whole name.
//
// Commands that reach the stored groups answer through a completion on the window's
// thread: at once with this PC's file, later with a server. Until the answer the session
// is busy: any other command fails at once with busyMessage() and changes nothing. A
// completion never arrives for a session that is gone.
//
// Every command that fails answers false (or Failed) and leaves grid, title and store as
// they were; errorString() then holds a short Chinese message for the operator.
class GroupSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupSession)

public:
    enum class Command { New, Open };

    // The save question the UI must ask before New or Open replaces the grid: its caption,
    // whether its name prompt and name box show, and a message for its message line.
    struct Question
    {
        Command command = Command::New;
        // The group the question is about; the scratch name for a new timetable.
        QString group;
        QString caption;
        bool nameBoxVisible = true;
        QString message;
    };

    enum class SaveOutcome {
        Saved,     // the current group's rows were replaced by the grid's
        NeedsName, // a new timetable: show the save dialog with saveCaption()
        Newer,     // another PC saved or deleted the group since this one loaded or saved it:
                   // nothing saved; errorString() says which place did when, and the operator
                   // chooses saveOver() or keepStored()
        Failed,    // nothing saved; errorString() says why
    };

    enum class Answer {
        Ignored, // the caption matches no question any more: the dialog does nothing
        Failed,  // nothing emptied; the dialog stays open with errorString() on its message line
        Done,    // the dialog closes
    };

    // What became of a group the school calendar asked for.
    enum class SwitchOutcome {
        Opened,
        AlreadyOpen,
        Unsaved, // the grid has changes, or a new timetable has rows: it stays as it is
        Missing, // no such group is stored
        Failed,  // the store failed; errorString() says why
    };

    template <typename T> using Then = std::function<void(T)>;

    static QString newTitle() { return QStringLiteral("新建-Korvale"); }
    static QString titleFor(const QString &group);
    static QString saveCaption() { return QStringLiteral("保存"); }
    static QString saveAsCaption() { return QStringLiteral("另存为"); }
    static QString busyMessage() { return QStringLiteral("正在等待服务器，请稍后再试。"); }
    // The caption of the save question for group (the scratch name for a new timetable).
    static QString questionCaption(Command command, const QString &group);
    // The three checks on the trimmed name, in order, against the stored names; empty when
    // the name may be used.
    static QString nameError(const QString &name, const QStringList &stored);
    // The grid's rows as they are stored.
    static std::vector<RowRecord> rowsOf(const BellGrid &grid);

    GroupSession(Timetable &timetable, GroupBackend &backend, QObject *parent = nullptr);
    ~GroupSession() override;

    // Where the groups are from now on; chosen at start-up, before any command.
    void setBackend(GroupBackend &backend);

    QString title() const { return titleFor(m_currentGroup); }
    // The scratch name "新建" while the grid is a new timetable.
    QString currentGroup() const { return m_currentGroup; }
    bool isNewTimetable() const;
    // A command waits for the stored groups' answer.
    bool isBusy() const { return m_busy; }
    QString errorString() const { return m_error; }

    // Save (the group menu's "保存" and the "保存入组" button).
    void save(Then<SaveOutcome> done);
    // After Newer: saves the grid over the version another PC saved.
    void saveOver(Then<SaveOutcome> done);
    // After Newer: the grid takes the current group as stored now, and its changes are
    // dropped; a group deleted meanwhile leaves a new timetable. False, with nothing
    // changed, when the store fails.
    void keepStored(Then<bool> done);
    // The save dialog's "保存": the name checks, then the grid is stored under the trimmed
    // name, which becomes current.
    void saveAs(const QString &name, Then<bool> done);

    // The change test: whether the grid differs from the current group as last loaded or
    // saved. Answered from memory, so it never fails and never writes.
    bool hasChanges() const;

    // New and Open: nullopt when nothing is to be asked (the command has done its work,
    // emitting openDialogRequested where the open dialog must show, or it was refused
    // because the session is busy: errorString() then says so), else the question.
    std::optional<Question> requestNew();
    std::optional<Question> requestOpen();

    // The buttons of the save question; name is the text of its name box. A question about
    // a group that is no longer the current one is ignored.
    void answerYes(const Question &question, const QString &name, Then<Answer> done);
    Answer answerNo(const Question &question);

    // Stored groups in stored order, never the scratch group; nullopt when the store fails.
    // A listing changes nothing, so it is never refused as busy.
    void listGroups(Then<std::optional<QStringList>> done);
    // A stored group's rows as loading gives them; nullopt when it is not stored or the
    // store fails. Changes nothing, so it is never refused as busy.
    void groupRows(const QString &name, Then<std::optional<std::vector<RowRecord>>> done);
    // Stores imported groups, all of them or none; a name stored already is refused. Grid
    // and title stay, so it is never refused as busy.
    void importGroups(std::vector<ExchangeGroup> groups, Then<bool> done);
    // Loads a stored group into the empty grid; it becomes the current group.
    void open(const QString &name, Then<bool> done);
    // As open(), but a name that is no longer stored is no failure: the grid stays empty.
    void openIfStored(const QString &name, Then<bool> done);
    // Puts rows this PC already holds (its copy of the group) into the empty grid as group
    // name at once, so that bells ring from them while the store is still to answer.
    bool openRows(const QString &name, const std::vector<RowRecord> &rows)
    {
        return take(name, rows, {}, GroupStore::UnknownVersion);
    }
    // After the store was replaced: the grid is emptied and the current group loaded
    // again from the store; a group that is no longer stored leaves a new timetable.
    void reload(Then<bool> done);
    // Opens the group as "打开" would, but never asks: a grid with unsaved rows is kept,
    // neither saved nor discarded. The grid keeps its rows until the group's have arrived.
    void switchTo(const QString &name, Then<SwitchOutcome> done);
    // The current group as stored now, when another PC has changed it: the grid takes it
    // when it has no unsaved changes (Opened), otherwise it is kept (Unsaved); a group no
    // longer stored (Missing) or a failing store leave it as it is.
    void reloadCurrent(Then<SwitchOutcome> done);
    // As reloadCurrent(), but the current group as stored now is taken only when it differs
    // from what the grid was last loaded or saved with; otherwise AlreadyOpen. For a PC that
    // may have missed a change while it could not hear of it.
    void reloadCurrentIfChanged(Then<SwitchOutcome> done);
    // Loads a group for the next switch (the next day's timetable) without touching the
    // grid, so that switchTo() takes its rows at once, however long the store takes to
    // answer; an empty name drops what was loaded. The next switch uses it or drops it.
    void loadAhead(const QString &name);
    // The group changed in the store: what was loaded ahead of it is dropped and loaded again.
    void forgetAhead(const QString &name);
    // The group whose rows loadAhead() holds; empty while none.
    QString loadedAhead() const { return m_aheadRows ? m_aheadName : QString(); }
    // The group loadAhead() was asked for, whether or not its rows have arrived.
    QString aheadGroup() const { return m_aheadName; }
    // Deleting the current group also empties the grid and starts a new timetable;
    // when the store fails nothing changes.
    void deleteGroup(const QString &name, Then<bool> done);

signals:
    void titleChanged(const QString &title);
    // The open dialog must be shown now; the grid is empty.
    void openDialogRequested();

private:
    struct Match
    {
        Command command = Command::New;
        bool named = false;
    };

    // Marks the session busy and wraps an answer of the backend: dropped when the session
    // is gone, otherwise the session is free again before handle runs.
    template <typename Handler> auto answered(Handler handle);
    bool refuseWhenBusy();
    std::optional<Match> matchQuestion(const Question &question) const;
    void load(const QString &name, bool missingFails, Then<bool> done);
    // Puts loaded rows into the empty grid as group name; false when the grid has rows
    // meanwhile. storedOrder: the group's rows in the order of saving, when not rows' order.
    bool take(const QString &name, const std::vector<RowRecord> &rows, std::vector<RowRecord> storedOrder,
              qint64 version);
    void saveCurrent(qint64 base, Then<SaveOutcome> done);
    void reloadCurrent(bool onlyWhenChanged, Then<SwitchOutcome> done);
    void replaceUnlessChanged(const QString &name, const GroupBackend::Loaded &loaded,
                              const Then<SwitchOutcome> &done);
    std::optional<Question> request(Command command);
    void saveNew(const QString &name, bool becomesCurrent, Then<bool> done);
    void finishAnswer(const Match &match);
    void setCurrentGroup(const QString &name);
    void startNewTimetable();

    Timetable &m_timetable;
    BellGrid &m_grid;
    GroupBackend *m_backend = nullptr;
    QString m_currentGroup;
    // The current group's version as the grid last loaded or saved it.
    qint64 m_baseVersion = GroupStore::UnknownVersion;
    QString m_error;
    bool m_busy = false;
    // The group loadAhead() asked for and, once the store answered, its rows.
    QString m_aheadName;
    std::optional<std::vector<RowRecord>> m_aheadRows;
    qint64 m_aheadVersion = GroupStore::UnknownVersion;
};

} // namespace Korvale
