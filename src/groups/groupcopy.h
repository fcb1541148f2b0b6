#pragma once

#include "store/rowrecord.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace Korvale {

class Database;

// This PC's copies of groups of the shared server (table fuben of the local file, the rows
// of each under its name): the group last loaded or saved, and those the school calendar
// names for the coming days. What it rings from when the server cannot be reached.
class GroupCopy final
{
    Q_DISABLE_COPY_MOVE(GroupCopy)

public:
    explicit GroupCopy(Database &database);
    ~GroupCopy();

    // Replaces the copy of name by rows, in their order; one transaction.
    bool keep(const QString &name, const std::vector<RowRecord> &rows);
    // Drops the copies of every group but names; one transaction.
    bool keepOnly(const QStringList &names);
    // The rows of the copy of name in the order kept, none when there is none (or it is of
    // an empty group, whose name no row keeps); nullopt when the file fails.
    std::optional<std::vector<RowRecord>> rows(const QString &name);
    QString errorString() const;

private:
    Database &m_database;
};

} // namespace Korvale
