#pragma once

#include "storedgroups.h"

namespace Korvale {

// The groups on the shared server, each command a job of the link's worker thread, each
// answer later on the window's thread.
class LinkGroups final : public StoredGroups
{
public:
    explicit LinkGroups(ServerLink &link) : StoredGroups(StorePlace::server(link)) {}
    ~LinkGroups() override = default;
    Q_DISABLE_COPY_MOVE(LinkGroups)
};

} // namespace Korvale
