#pragma once

#include "recordentry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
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

    // All entries in one transaction, in order. An entry whose key is stored already updates
    // that row's outcome when the row is the same bell of the same place, so a delivery
    // repeated after a lost answer is stored once and a bell amended since is stored as
    // amended; when the key's row is another record, the entry is not stored and its key goes
    // into taken (when given). An entry that amends (RecordEntry::amends) updates the newest
    // record of its bell, or is stored when there is none.
    bool append(const QList<RecordEntry> &entries, QStringList *taken = nullptr);
    // Newest first; every day when day is null, every place when place is empty.
    std::optional<QList<RecordEntry>> entries(const QDate &day = {}, const QString &place = {});
    // The places that have records, in the order of their names.
    std::optional<QStringList> places();

    // From now on, entries appended without a key get a new random key: they are meant for
    // the server. False: no keys (records never meant for a server).
    void setForServer(bool forServer) { m_forServer = forServer; }
    // 128 random bits as 32 hex digits.
    static QString newKey();
    // Gives the entries of these keys new keys, to be delivered again under them.
    bool renewKeys(const QStringList &keys);
    // Keyed entries not yet delivered to the server, oldest first, at most limit of them.
    std::optional<QList<RecordEntry>> undelivered(int limit);
    // The server has stored the entries of these keys, as undelivered() handed them out: an
    // entry amended since, over any connection to the file, stays undelivered and goes again.
    bool markDelivered(const QStringList &keys);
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
    QString newestFirst() const;
    // Newest first unless orderBy says otherwise.
    std::optional<QList<RecordEntry>> select(const QString &where, const QVariantList &values,
                                             const QString &tail, const QString &orderBy = {});

    Database &m_database;
    bool m_forServer = false;
    // What undelivered() handed out, by key: a delivery counts only for the state it took.
    // The writer amends records over a connection of its own, so this is compared in the file.
    QHash<QString, RecordEntry> m_sent;
};

} // namespace Korvale
