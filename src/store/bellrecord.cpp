/*
 * Stores bell records in the jilu table and reads them back through one select helper, which maps
 * the columns in a fixed order onto RecordEntry. append writes a batch in one transaction: an
 * amending bell first updates the newest row of that bell, and anything else is inserted or
 * upserted by key. Keys that another record already holds are reported through taken, and
 * renewKeys gives such rows fresh random keys. undelivered and markDelivered work as a pair: the
 * batch handed out is kept in m_sent, so a row amended meanwhile stays undelivered. The laiyuan
 * column is read and written only when the database is a file.
 */
#include "bellrecord.h"

#include "database.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Korvale {

namespace {

// The ISO form sorts as text in date order, which riqi < ? in dropOld and ORDER BY riqi in days
// rely on.
QString dateText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

// A text bound as the empty text, never as NULL, for a comparison.
QString orEmpty(const QString &text)
{
    // markDelivered compares COALESCE(column, '') with this value; a null QString would bind NULL,
    // and NULL equals nothing, so a row without a sound could never be marked.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

} // namespace

BellRecord::BellRecord(Database &database) : m_database(database) {}

BellRecord::~BellRecord() = default;

QString BellRecord::errorString() const
{
    return m_database.errorString();
}

bool BellRecord::append(const QList<RecordEntry> &entries, QStringList *taken)
{
    // An empty batch writes nothing and reports only whether the database can be reached.
    if (entries.isEmpty())
        return m_database.checkAvailable();
    // Only the file keeps how a sound reached the output; the server's records stay as older
    // programs know them.
    const bool keepsSource = m_database.kind() == Database::Kind::File;
    // Filled inside the transaction and copied to taken whether or not the transaction commits.
    QStringList takenKeys;
    const bool stored = m_database.inTransaction(
        [this, &entries, &takenKeys, keepsSource] {
            // In the upsert, a key already in jilu updates that row only when riqi, shijian,
            // fenzhong and didian all match; otherwise nothing changes and RETURNING gives no row.
            // %1, %2 and %3 add laiyuan only for a file.
            QSqlQuery query(m_database.connection());
            // A keyed record sent again brings what was amended since: the row of its key takes the
            // latest outcome, but only when it is the same bell of the same place. A key another
            // record holds stores nothing and is never taken as delivered.
            const QString sql =
                QStringLiteral(
                    "INSERT INTO jilu (riqi, shijian, fenzhong, lingshengzu, hang, xingqi, jieci, lingsheng, "
                    "jieguo, yuanyin, yanchi, didian, biaoshi%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                    "?%2) "
                    "ON CONFLICT (biaoshi) DO UPDATE SET lingsheng = excluded.lingsheng, "
                    "jieguo = excluded.jieguo, yuanyin = excluded.yuanyin, yanchi = excluded.yanchi%3 "
                    "WHERE jilu.riqi = excluded.riqi AND jilu.shijian = excluded.shijian "
                    "AND jilu.fenzhong = excluded.fenzhong AND jilu.didian = excluded.didian RETURNING id")
                    .arg(keepsSource ? QStringLiteral(", laiyuan") : QString(),
                         keepsSource ? QStringLiteral(", ?") : QString(),
                         keepsSource ? QStringLiteral(", laiyuan = excluded.laiyuan") : QString());
            for (const RecordEntry &e : entries) {
                // A negative lateMs is stored as an integer NULL, and select turns NULL back into
                // -1.
                const QVariant late =
                    e.lateMs >= 0 ? QVariant(e.lateMs) : QVariant(QMetaType::fromType<int>());
                // The update resets songda to 0 and targets MAX(id) among the rows with the same
                // riqi, fenzhong and didian; when no such row exists, RETURNING gives nothing and
                // the entry falls through to a normal insert.
                if (e.amends && e.isBell()) {
                    // The newest record of this bell here; sent again to the server when keyed.
                    QVariantList amended{e.sound, static_cast<int>(e.outcome), e.detail, late};
                    // The source goes between yanchi and the WHERE values, matching where %1 puts
                    // laiyuan = ? in the statement.
                    if (keepsSource)
                        amended << static_cast<int>(e.source);
                    amended << dateText(e.date) << e.minute << e.place;
                    if (!m_database.exec(
                            query,
                            QStringLiteral(
                                "UPDATE jilu SET lingsheng = ?, jieguo = ?, yuanyin = ?, yanchi = ?, "
                                "%1songda = 0 WHERE id = (SELECT MAX(id) FROM jilu WHERE "
                                "riqi = ? AND fenzhong = ? AND didian = ?) RETURNING id")
                                .arg(keepsSource ? QStringLiteral("laiyuan = ?, ") : QString()),
                            amended))
                        return false;
                    const bool found = query.next();
                    // finish releases the returned row so the same query object can run the next
                    // statement.
                    query.finish();
                    // Its first record never reached the file: this one stands for it.
                    if (found)
                        continue;
                }
                // When m_forServer is set, an entry without a key gets a fresh one; otherwise an
                // empty key stays empty and is bound as NULL below.
                const QString key = e.key.isEmpty() && m_forServer ? newKey() : e.key;
                QVariantList values{dateText(e.date), e.time.toString(QStringLiteral("HH:mm:ss.zzz")),
                                    e.minute, e.group, e.row, e.weekday, e.period, e.sound,
                                    static_cast<int>(e.outcome), e.detail, late, e.place,
                                    // NULL, never the empty text: many records have no key.
                                    key.isEmpty() ? QVariant() : QVariant(key)};
                // Appended last to match the placeholder %2 adds at the end of the insert.
                if (keepsSource)
                    values << static_cast<int>(e.source);
                // A key held by a row of another riqi, shijian, fenzhong or didian yields no row,
                // so the key lands in takenKeys; a keyless insert never conflicts and always
                // returns its id.
                if (!m_database.exec(query, sql, values))
                    return false;
                // No row: the key is another record's.
                const bool written = query.next();
                query.finish();
                if (!written && !key.isEmpty())
                    takenKeys << key;
            }
            return true;
        },
        Database::Action::Record);
    if (taken)
        *taken = takenKeys;
    return stored;
}

QString BellRecord::newKey()
{
    // 128 bits from the system generator, each half printed as 16 zero-padded hex digits: a half
    // of 0xff gives 00000000000000ff, so every key has 32 characters.
    quint64 bits[2];
    QRandomGenerator::system()->fillRange(bits);
    return QStringLiteral("%1%2")
        .arg(bits[0], 16, 16, QLatin1Char('0'))
        .arg(bits[1], 16, 16, QLatin1Char('0'));
}

// Each row holding one of the keys gets a fresh key and songda 0, so it is sent again under the
// new key; the first failing update makes the call return false.
bool BellRecord::renewKeys(const QStringList &keys)
{
    return m_database.inTransaction([this, &keys] {
        QSqlQuery query(m_database.connection());
        for (const QString &key : keys) {
            if (!m_database.exec(query,
                                 QStringLiteral("UPDATE jilu SET biaoshi = ?, songda = 0 WHERE biaoshi = ?"),
                                 {newKey(), key}))
                return false;
        }
        return true;
    });
}

QString BellRecord::newestFirst() const
{
    // With order columns a and b this gives "a DESC, b DESC".
    return m_database.dialect().recordOrder().join(QStringLiteral(" DESC, ")) + QStringLiteral(" DESC");
}

std::optional<QList<RecordEntry>> BellRecord::select(const QString &where, const QVariantList &values,
                                                     const QString &tail, const QString &orderBy)
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    // where and tail are placed in the text as given, so values must bind the ? in where first,
    // then those in tail. On the server the last column is the constant 0, read as source 0.
    const QString sql =
        QStringLiteral("SELECT riqi, shijian, fenzhong, lingshengzu, hang, xingqi, jieci, lingsheng, jieguo, "
                       "yuanyin, yanchi, didian, biaoshi, ") +
        // The server keeps no sound source: every record there reads as unknown.
        (m_database.kind() == Database::Kind::File ? QStringLiteral("laiyuan") : QStringLiteral("0")) +
        QStringLiteral(" FROM jilu ") + where + QStringLiteral(" ORDER BY ") +
        (orderBy.isEmpty() ? newestFirst() : orderBy) + QLatin1Char(' ') + tail;
    if (!m_database.exec(query, sql, values))
        return std::nullopt;
    QList<RecordEntry> entries;
    while (query.next()) {
        RecordEntry e;
        e.date = QDate::fromString(query.value(0).toString(), Qt::ISODate);
        e.time = QTime::fromString(query.value(1).toString(), QStringLiteral("HH:mm:ss.zzz"));
        e.minute = query.value(2).toInt();
        e.group = query.value(3).toString();
        e.row = query.value(4).toInt();
        e.weekday = query.value(5).toInt();
        e.period = query.value(6).toString();
        e.sound = query.value(7).toString();
        e.outcome = static_cast<BellOutcome>(query.value(8).toInt());
        e.detail = query.value(9).toString();
        e.lateMs = query.value(10).isNull() ? -1 : query.value(10).toInt();
        e.place = query.value(11).toString();
        e.key = query.value(12).toString();
        e.source = static_cast<SoundSource>(query.value(13).toInt());
        entries.append(std::move(e));
    }
    // A failure while stepping through rows shows only in lastError, so it is checked after the
    // loop and the partial list is dropped.
    if (query.lastError().type() != QSqlError::NoError) {
        m_database.setError(query.lastError());
        return std::nullopt;
    }
    return entries;
}

std::optional<QList<RecordEntry>> BellRecord::entries(const QDate &day, const QString &place)
{
    QStringList conditions;
    QVariantList values;
    // A null day or an empty place adds no condition; with neither, every record is read. values
    // follow conditions in the same order.
    if (!day.isNull()) {
        conditions << QStringLiteral("riqi = ?");
        values << dateText(day);
    }
    if (!place.isEmpty()) {
        conditions << QStringLiteral("didian = ?");
        values << place;
    }
    return select(conditions.isEmpty() ? QString()
                                       : QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND ")),
                  values, {});
}

std::optional<QStringList> BellRecord::places()
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    if (!m_database.exec(
            query, QStringLiteral("SELECT DISTINCT didian FROM jilu WHERE didian <> '' ORDER BY didian")))
        return std::nullopt;
    QStringList result;
    while (query.next())
        result << query.value(0).toString();
    if (query.lastError().type() != QSqlError::NoError) {
        m_database.setError(query.lastError());
        return std::nullopt;
    }
    return result;
}

std::optional<QList<RecordEntry>> BellRecord::undelivered(int limit)
{
    // In the order they were written here.
    auto batch = select(QStringLiteral("WHERE biaoshi IS NOT NULL AND songda = 0"), {limit},
                        QStringLiteral("LIMIT ?"), QStringLiteral("id"));
    if (batch) {
        for (const RecordEntry &entry : *batch)
            m_sent.insert(entry.key, entry);
    }
    return batch;
}

bool BellRecord::markDelivered(const QStringList &keys)
{
    if (keys.isEmpty())
        return m_database.checkAvailable();
    const bool marked = m_database.inTransaction([this, &keys] {
        QSqlQuery query(m_database.connection());
        for (const QString &key : keys) {
            const auto sent = m_sent.constFind(key);
            // A key that undelivered did not hand out is marked outright. A remembered one is
            // marked only if the row still holds the sent jieguo, lingsheng, yuanyin and yanchi;
            // COALESCE maps NULL to '' and -1, matching orEmpty and a lateMs of -1. For example,
            // an outcome sent as 1 but amended to 2 matches no row, and songda stays 0.
            if (sent == m_sent.cend()) {
                if (!m_database.exec(query, QStringLiteral("UPDATE jilu SET songda = 1 WHERE biaoshi = ?"),
                                     {key}))
                    return false;
                continue;
            }
            // Amended while its older state was on the way: the row no longer matches, and it
            // goes again. What an amendment changes is compared; the server keeps no source.
            if (!m_database.exec(
                    query,
                    QStringLiteral("UPDATE jilu SET songda = 1 WHERE biaoshi = ? AND jieguo = ? "
                                   "AND COALESCE(lingsheng, '') = ? AND COALESCE(yuanyin, '') = ? "
                                   "AND COALESCE(yanchi, -1) = ?"),
                    {key, static_cast<int>(sent->outcome), orEmpty(sent->sound), orEmpty(sent->detail),
                     sent->lateMs}))
                return false;
        }
        return true;
    });
    // The remembered copies are dropped only after a commit; after a failure they stay for the
    // next attempt.
    if (marked) {
        for (const QString &key : keys)
            m_sent.remove(key);
    }
    return marked;
}

std::optional<QList<QDate>> BellRecord::days()
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    // No parameters, so the query runs directly and its error is recorded by hand; ISO text makes
    // the order newest day first.
    if (!query.exec(QStringLiteral("SELECT DISTINCT riqi FROM jilu ORDER BY riqi DESC"))) {
        m_database.setError(query.lastError());
        return std::nullopt;
    }
    QList<QDate> result;
    while (query.next())
        result.append(QDate::fromString(query.value(0).toString(), Qt::ISODate));
    return result;
}

std::optional<QSet<qint64>> BellRecord::bellMinutes(const QDate &from)
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    // Rows with a negative fenzhong are left out; the set collapses several records of the same
    // minute into one key.
    if (!m_database.exec(query,
                         QStringLiteral("SELECT riqi, fenzhong FROM jilu WHERE riqi >= ? AND fenzhong >= 0"),
                         {dateText(from)}))
        return std::nullopt;
    QSet<qint64> minutes;
    while (query.next()) {
        const QDate date = QDate::fromString(query.value(0).toString(), Qt::ISODate);
        minutes.insert(RecordEntry::minuteKey(date, query.value(1).toInt()));
    }
    return minutes;
}

// The outer empty value means the read failed, the inner one that there are no records; otherwise
// it is the first row in newestFirst order.
std::optional<std::optional<RecordEntry>> BellRecord::lastEntry()
{
    const auto newest = select({}, {}, QStringLiteral("LIMIT 1"));
    if (!newest)
        return std::nullopt;
    if (newest->isEmpty())
        return std::optional<RecordEntry>();
    return std::optional<RecordEntry>(newest->first());
}

bool BellRecord::dropOld(const QDate &today)
{
    // Only rows dated strictly before the cutoff go: a row dated exactly KeepDays days before
    // today stays.
    return m_database.inTransaction([this, &today] {
        QSqlQuery query(m_database.connection());
        return m_database.exec(query, QStringLiteral("DELETE FROM jilu WHERE riqi < ?"),
                               {dateText(today.addDays(-KeepDays))});
    });
}

} // namespace Korvale
