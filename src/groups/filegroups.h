#pragma once

#include "store/groupstore.h"
#include "storedgroups.h"

namespace Korvale {

// The groups in this PC's own file, answered before each call returns: one transaction per
// action, as with direct store calls.
class FileGroups final : public StoredGroups
{
public:
    explicit FileGroups(GroupStore &store) : StoredGroups(StorePlace::inlineOn(store.database())) {}
    ~FileGroups() override = default;
    Q_DISABLE_COPY_MOVE(FileGroups)
};

} // namespace Korvale
