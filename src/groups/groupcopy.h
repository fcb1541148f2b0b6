#pragma once

#include "store/rowrecord.h"

#include <QString>
#include <optional>
#include <vector>

namespace Korvale {

class Database;

// This PC's copy of the group last loaded from or saved to the shared server (table
// fuben of the local file): what it rings from when the server cannot be reached at
// start-up.
class GroupCopy final
{
    Q_DISABLE_COPY_MOVE(GroupCopy)

public:
    explicit GroupCopy(Database &database);
    ~GroupCopy();

    // Replaces the copy by rows under name, in their order; one transaction.
    bool keep(const QString &name, const std::vector<RowRecord> &rows);
    // The copy's rows in the order kept when it is a copy of name, none when it is a copy
    // of another group (or of an empty one, whose name no row keeps); nullopt when the
    // file fails.
    std::optional<std::vector<RowRecord>> rows(const QString &name);
    QString errorString() const;

private:
    Database &m_database;
};

} // namespace Korvale
