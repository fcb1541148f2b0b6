#pragma once

#include "groupbackend.h"

namespace Korvale {

class GroupStore;

// The groups in this PC's own file. Every completion is called before the call returns,
// so the session works exactly as with direct store calls: one transaction per action.
class FileGroups final : public GroupBackend
{
public:
    explicit FileGroups(GroupStore &store);
    ~FileGroups() override;
    Q_DISABLE_COPY_MOVE(FileGroups)

    void listGroups(ListDone done) override;
    void groupExists(const QString &name, ExistsDone done) override;
    using GroupSource::saveGroup;
    void saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, qint64 base,
                   SaveDone done) override;
    void deleteGroup(const QString &name, Done done) override;
    void loadGroup(const QString &name, LoadDone done) override;
    void saveGroups(std::vector<ExchangeGroup> groups, Done done) override;
    bool keepScratch(const std::vector<RowRecord> &rows) override;

private:
    // The store's message, or a general one when it gave none.
    QString failure() const;

    GroupStore &m_store;
};

} // namespace Korvale
