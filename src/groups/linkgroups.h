#pragma once

#include "groupsource.h"

#include <QObject>

namespace Korvale {

class ServerLink;

// The groups on the shared server, each command a job of the link's worker thread, each
// answer later on the window's thread. No answer arrives once this object is gone.
class LinkGroups final : public GroupSource
{
public:
    explicit LinkGroups(ServerLink &link);
    ~LinkGroups() override;
    Q_DISABLE_COPY_MOVE(LinkGroups)

    void listGroups(ListDone done) override;
    void groupExists(const QString &name, ExistsDone done) override;
    void saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, Done done) override;
    void deleteGroup(const QString &name, Done done) override;
    void loadGroup(const QString &name, LoadDone done) override;
    void saveGroups(std::vector<ExchangeGroup> groups, Done done) override;
    bool isReachable() const override;

private:
    ServerLink &m_link;
    // The context of every answer.
    QObject m_context;
};

} // namespace Korvale
