#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace Korvale {

class BellGrid;
class GroupStore;
class Timetable;

// The bell groups workflow: which stored group the grid is a working copy of, the window
// title that shows it, and the commands Save, Save As, New, Open and Delete with their
// questions. The current group is held here, not read back from the title, so a name
// containing "-" is saved under its whole name.
//
// Every command that fails returns false (or Failed) and leaves grid, title and store as
// they were; errorString() then holds a short Chinese message for the operator.
class GroupSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupSession)

public:
    enum class Command { New, Open };

    // The save question the UI must ask (Form6): its caption, whether its name prompt and
    // name box show, and a message for its message line (a failed change test).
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

    static QString newTitle() { return QStringLiteral("新建-Korvale"); }
    static QString titleFor(const QString &group);
    static QString saveCaption() { return QStringLiteral("保存"); }
    static QString saveAsCaption() { return QStringLiteral("另存为"); }
    // The caption of the save question for group (the scratch name for a new timetable).
    static QString questionCaption(Command command, const QString &group);

    GroupSession(Timetable &timetable, GroupStore &store, QObject *parent = nullptr);
    ~GroupSession() override;

    QString title() const { return titleFor(m_currentGroup); }
    // The scratch name "新建" while the grid is a new timetable.
    QString currentGroup() const { return m_currentGroup; }
    bool isNewTimetable() const;
    QString errorString() const { return m_error; }

    // The three checks on the trimmed name, in order; empty when the name may be used.
    // A failing store gives the store's message.
    QString nameError(const QString &name);

    // Save (menu "保存", Command4(2)).
    SaveOutcome save();
    // The save dialog's "保存": stores the grid under the trimmed name, which becomes current.
    bool saveAs(const QString &name);

    // The change test: the grid replaces the scratch group, which is compared with the
    // current group. Nullopt when the store fails.
    std::optional<bool> hasChanges();

    // New and Open: nullopt when nothing is to be asked (the command has done its work,
    // emitting openDialogRequested where the open dialog must show), else the question.
    std::optional<Question> requestNew();
    std::optional<Question> requestOpen();

    // The buttons of the save question; name is the text of its name box. A question about
    // a group that is no longer the current one is ignored.
    Answer answerYes(const Question &question, const QString &name);
    Answer answerNo(const Question &question);

    // Stored groups in stored order, never the scratch group; nullopt when the store fails.
    std::optional<QStringList> listGroups();
    // Loads a stored group into the empty grid; it becomes the current group.
    bool open(const QString &name);
    // As open(), but a name that is no longer stored is no failure: the grid stays empty.
    bool openIfStored(const QString &name);
    // After the store was replaced: the grid is emptied and the current group loaded
    // again from the store; a group that is no longer stored leaves a new timetable.
    bool reload();
    // Opens the group as "打开" would, but never asks: a grid with unsaved rows is kept,
    // neither saved nor discarded.
    SwitchOutcome switchTo(const QString &name);
    // Deleting the current group also empties the grid and starts a new timetable;
    // when the store fails nothing changes.
    bool deleteGroup(const QString &name);

signals:
    void titleChanged(const QString &title);
    // The open dialog (Form7) must be shown now; the grid is empty.
    void openDialogRequested();

private:
    struct Match
    {
        Command command = Command::New;
        bool named = false;
    };

    std::optional<Match> matchQuestion(const Question &question) const;
    bool load(const QString &name, bool missingFails);
    std::optional<Question> request(Command command);
    void setCurrentGroup(const QString &name);
    void startNewTimetable();
    bool storeFailed();

    BellGrid &m_grid;
    GroupStore &m_store;
    QString m_currentGroup;
    QString m_error;
};

} // namespace Korvale
