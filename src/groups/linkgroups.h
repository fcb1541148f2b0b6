#pragma once

#include "groupsource.h"

#include <QObject>
#include <functional>
#include <map>

namespace Korvale {

class ServerLink;

// The groups on the shared server, each command a job of the link's worker thread, each
// answer later on the window's thread. No answer arrives once this object is gone.
//
// A save whose COMMIT went out without an answer may or may not be on the server: once the
// link is back, the group is read again and compared with what was sent, and the settled
// handler says which it was.
class LinkGroups final : public GroupSource
{
public:
    using Settled = std::function<void(const QString &group, bool saved)>;

    explicit LinkGroups(ServerLink &link);
    ~LinkGroups() override;
    Q_DISABLE_COPY_MOVE(LinkGroups)

    void listGroups(ListDone done) override;
    void groupExists(const QString &name, ExistsDone done) override;
    using GroupSource::saveGroup;
    void saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, qint64 base,
                   SaveDone done) override;
    void deleteGroup(const QString &name, Done done) override;
    void loadGroup(const QString &name, LoadDone done) override;
    void saveGroups(std::vector<ExchangeGroup> groups, Done done) override;
    bool isReachable() const override;
    void setSettledHandler(Settled handler) { m_settled = std::move(handler); }
    // The groups whose last save is still of unknown outcome.
    QStringList unsettled() const;

private:
    void settle();

    ServerLink &m_link;
    // The context of every answer.
    QObject m_context;
    Settled m_settled;
    // Per group, in time order, the rows of a save of unknown outcome.
    std::map<QString, std::vector<RowRecord>> m_unknown;
};

} // namespace Korvale
