#pragma once

#include "calendar/calendarkeeper.h"
#include "groups/groupsession.h"

#include <QTest>
#include <optional>

namespace Korvale::Test {

// Runs a command of the group session whose backend answers before returning (this PC's
// file) and hands back its answer; a command that did not answer at once fails the test.
template <typename R, typename Command> R atOnce(Command command)
{
    std::optional<R> answer;
    command([&answer](R value) { answer = std::move(value); });
    if (!answer) {
        QTest::qFail("the command did not answer at once", __FILE__, __LINE__);
        return R{};
    }
    return *answer;
}

inline bool saveAs(GroupSession &session, const QString &name)
{
    return atOnce<bool>([&](auto done) { session.saveAs(name, done); });
}

inline GroupSession::SaveOutcome save(GroupSession &session)
{
    return atOnce<GroupSession::SaveOutcome>([&](auto done) { session.save(done); });
}

inline bool open(GroupSession &session, const QString &name)
{
    return atOnce<bool>([&](auto done) { session.open(name, done); });
}

inline bool openIfStored(GroupSession &session, const QString &name)
{
    return atOnce<bool>([&](auto done) { session.openIfStored(name, done); });
}

inline bool deleteGroup(GroupSession &session, const QString &name)
{
    return atOnce<bool>([&](auto done) { session.deleteGroup(name, done); });
}

inline std::optional<QStringList> listGroups(GroupSession &session)
{
    return atOnce<std::optional<QStringList>>([&](auto done) { session.listGroups(done); });
}

inline GroupSession::Answer answerYes(GroupSession &session, const GroupSession::Question &question,
                                      const QString &name)
{
    return atOnce<GroupSession::Answer>([&](auto done) { session.answerYes(question, name, done); });
}

inline GroupSession::SwitchOutcome switchTo(GroupSession &session, const QString &name)
{
    return atOnce<GroupSession::SwitchOutcome>([&](auto done) { session.switchTo(name, done); });
}

// A command of the calendar keeper whose source answers before returning (this PC's file).
template <typename Command> bool storedAtOnce(Command command)
{
    return atOnce<bool>([&](auto done) { command([done](bool ok, const QString &) { done(ok); }); });
}

inline bool reload(CalendarKeeper &keeper)
{
    return storedAtOnce([&](auto done) { keeper.reload(done); });
}

// Gives entry the key the store gave it.
inline bool addEntry(CalendarKeeper &keeper, CalendarEntry &entry)
{
    if (!storedAtOnce([&](auto done) { keeper.addEntry(entry, done); }))
        return false;
    entry.id = keeper.calendar().entries().last().id;
    return true;
}

inline bool removeEntry(CalendarKeeper &keeper, int id)
{
    return storedAtOnce([&](auto done) { keeper.removeEntry(id, done); });
}

} // namespace Korvale::Test
