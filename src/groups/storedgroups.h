#pragma once

#include "groupbackend.h"
#include "store/storework.h"

#include <QObject>
#include <functional>
#include <map>

namespace Korvale {

// The stored groups wherever they are kept, every command written once as a piece of store
// work on one place: this PC's file (answered before the call returns, so the session works
// exactly as with direct store calls) or the shared server (answered later on the window's
// thread). No answer arrives once this object is gone.
//
// A save whose COMMIT went out without an answer may or may not be on the server: once the
// server is back, the group is read again and compared with what was sent, and the settled
// handler says which it was.
class StoredGroups : public GroupBackend
{
public:
    using Settled = std::function<void(const QString &group, bool saved)>;

    explicit StoredGroups(const StorePlace &place);
    ~StoredGroups() override;
    Q_DISABLE_COPY_MOVE(StoredGroups)

    void listGroups(ListDone done) override;
    void groupExists(const QString &name, ExistsDone done) override;
    using GroupSource::saveGroup;
    void saveGroup(const QString &name, std::vector<RowRecord> rows, SaveMode mode, qint64 base,
                   SaveDone done) override;
    void deleteGroup(const QString &name, Done done) override;
    void loadGroup(const QString &name, LoadDone done) override;
    void saveGroups(std::vector<ExchangeGroup> groups, Done done) override;
    bool isReachable() const override { return m_place.isReachable(); }
    // Only on this PC's file: a shared store never holds this PC's scratch group.
    bool keepScratch(const std::vector<RowRecord> &rows) override;

    void setSettledHandler(Settled handler) { m_settled = std::move(handler); }
    // The groups whose last save is still of unknown outcome.
    QStringList unsettled() const;

private:
    template <typename Work, typename Answered> void run(Work work, Answered answered)
    {
        StoreWork::run(m_place, &m_context, std::move(work), std::move(answered));
    }
    void settle();

    StorePlace m_place;
    // The receiver of every answer.
    QObject m_context;
    Settled m_settled;
    // Per group, in time order, the rows of a save of unknown outcome.
    std::map<QString, std::vector<RowRecord>> m_unknown;
};

} // namespace Korvale
