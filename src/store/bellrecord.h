#pragma once

#include "recordentry.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace Korvale {

class Database;

// The bell record in table jilu: what rang, what did not and why, and the events that
// show when bells were off. Writing is for the RecordWriter, which never lets it hold up
// a bell; reading is for the record window and for the engine's memory of the day.
class BellRecord final
{
    Q_DISABLE_COPY_MOVE(BellRecord)

public:
    // Records older than this are dropped.
    static constexpr int KeepDays = 400;

    explicit BellRecord(Database &database);
    ~BellRecord();

    // All entries in one transaction, in order.
    bool append(const QList<RecordEntry> &entries);
    // Newest first; every day when day is null.
    std::optional<QList<RecordEntry>> entries(const QDate &day = {});
    // The days that have records, newest first.
    std::optional<QList<QDate>> days();
    // RecordEntry::minuteKey of every bell recorded on or after `from`, whatever its outcome.
    std::optional<QSet<qint64>> bellMinutes(const QDate &from);
    // The newest entry; an empty optional inside when the record is empty.
    std::optional<std::optional<RecordEntry>> lastEntry();
    // Drops what is older than KeepDays before `today`.
    bool dropOld(const QDate &today);
    QString errorString() const;

private:
    std::optional<QList<RecordEntry>> select(const QString &where, const QVariantList &values,
                                             const QString &tail);

    Database &m_database;
};

} // namespace Korvale
