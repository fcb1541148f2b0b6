#pragma once

#include "groupsession.h"

#include <QObject>
#include <QString>

namespace Korvale {

// Follows what other PCs do to the current group on the shared server. When its
// notification arrives, a grid without unsaved changes takes the group as stored now; one
// with changes keeps its rows, and kept() says why. Nothing is asked: the PC may be
// unattended.
class GroupWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupWatch)

public:
    // A notification that finds the session waiting for a command of its own is tried
    // again after this long.
    static constexpr int RetryMs = 1000;

    explicit GroupWatch(GroupSession &session, QObject *parent = nullptr);
    ~GroupWatch() override;

    // A payload of the server's channel; GroupStore::changePayload() announces a group
    // saved, replaced or deleted there.
    void onNotified(const QString &payload);
    // A new connection to the server: a change of the current group made while there was
    // none was never announced here. The group is read again and a difference is treated
    // as a notification would be.
    void catchUp();

signals:
    // Just before the grid is judged: an edit under way must be in it.
    void judging();
    void reloaded(const QString &group);
    // The grid took a change of group that was missed while the server could not be heard.
    void caughtUp(const QString &group);
    // The grid keeps its rows although group changed on the server.
    void kept(const QString &group, const QString &reason);

private:
    // What a reload's outcome means for the record; catchingUp: after a new connection.
    void tell(const QString &group, GroupSession::SwitchOutcome outcome, bool catchingUp);
    GroupSession &m_session;
    // A catch-up waits for the session's own command.
    bool m_catchUpWaiting = false;
};

} // namespace Korvale
