#include "groupwatch.h"

#include "groupsession.h"
#include "store/groupstore.h"

#include <QPointer>
#include <QTimer>
#include <utility>

namespace Korvale {

GroupWatch::GroupWatch(GroupSession &session, QObject *parent) : QObject(parent), m_session(session) {}

GroupWatch::~GroupWatch() = default;

void GroupWatch::onNotified(const QString &payload)
{
    // The payload names the group by a key only: it is matched against the groups this PC
    // follows, never read as a name.
    const QString ahead = m_session.aheadGroup();
    if (GroupStore::announces(payload, ahead))
        m_session.forgetAhead(ahead);
    const QString group = m_session.currentGroup();
    if (m_session.isNewTimetable() || !GroupStore::announces(payload, group))
        return;
    if (m_session.isBusy()) {
        // The session's own command ends within the link's deadline; then the group is
        // looked at again.
        QTimer::singleShot(RetryMs, this, [this, payload] { onNotified(payload); });
        return;
    }
    emit judging();
    m_session.reloadCurrent([watch = QPointer<GroupWatch>(this), group](GroupSession::SwitchOutcome outcome) {
        if (watch)
            watch->tell(group, outcome, false);
    });
}

void GroupWatch::catchUp()
{
    // What was loaded ahead for the next day may be older than the server's too.
    m_session.forgetAhead(m_session.loadedAhead());
    if (m_session.isNewTimetable())
        return;
    if (m_session.isBusy()) {
        if (!std::exchange(m_catchUpWaiting, true)) {
            QTimer::singleShot(RetryMs, this, [this] {
                m_catchUpWaiting = false;
                catchUp();
            });
        }
        return;
    }
    emit judging();
    const QString group = m_session.currentGroup();
    m_session.reloadCurrentIfChanged(
        [watch = QPointer<GroupWatch>(this), group](GroupSession::SwitchOutcome outcome) {
            if (watch)
                watch->tell(group, outcome, true);
        });
}

void GroupWatch::tell(const QString &group, GroupSession::SwitchOutcome outcome, bool catchingUp)
{
    switch (outcome) {
    case GroupSession::SwitchOutcome::Opened:
        emit reloaded(group);
        if (catchingUp)
            emit caughtUp(group);
        break;
    case GroupSession::SwitchOutcome::Unsaved:
        emit kept(group, QStringLiteral("本机有未保存的修改"));
        break;
    case GroupSession::SwitchOutcome::Missing:
        emit kept(group, QStringLiteral("该铃声组已被删除"));
        break;
    case GroupSession::SwitchOutcome::Failed:
        // A catch-up that cannot read now is tried again at the next connection.
        if (!catchingUp)
            emit kept(group, m_session.errorString());
        break;
    case GroupSession::SwitchOutcome::AlreadyOpen:
        break;
    }
}

} // namespace Korvale
