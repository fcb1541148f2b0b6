#include "bellrecord.h"

#include "database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Korvale {

namespace {

QString dateText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

} // namespace

BellRecord::BellRecord(Database &database) : m_database(database) {}

BellRecord::~BellRecord() = default;

QString BellRecord::errorString() const
{
    return m_database.errorString();
}

bool BellRecord::append(const QList<RecordEntry> &entries)
{
    if (entries.isEmpty())
        return m_database.checkAvailable();
    return m_database.inTransaction([this, &entries] {
        QSqlQuery query(m_database.connection());
        const QString sql = QStringLiteral(
            "INSERT INTO jilu (riqi, shijian, fenzhong, lingshengzu, hang, xingqi, jieci, lingsheng, jieguo, "
            "yuanyin, yanchi) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const RecordEntry &e : entries) {
            const QVariantList values{dateText(e.date),
                                      e.time.toString(QStringLiteral("HH:mm:ss.zzz")),
                                      e.minute,
                                      e.group,
                                      e.row,
                                      e.weekday,
                                      e.period,
                                      e.sound,
                                      static_cast<int>(e.outcome),
                                      e.detail,
                                      e.lateMs >= 0 ? QVariant(e.lateMs)
                                                    : QVariant(QMetaType::fromType<int>())};
            if (!m_database.exec(query, sql, values))
                return false;
        }
        return true;
    });
}

std::optional<QList<RecordEntry>> BellRecord::select(const QString &where, const QVariantList &values,
                                                     const QString &tail)
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    const QString sql =
        QStringLiteral("SELECT riqi, shijian, fenzhong, lingshengzu, hang, xingqi, jieci, lingsheng, jieguo, "
                       "yuanyin, yanchi FROM jilu ") +
        where + QStringLiteral(" ORDER BY id DESC ") + tail;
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
        entries.append(std::move(e));
    }
    if (query.lastError().type() != QSqlError::NoError) {
        m_database.setError(query.lastError());
        return std::nullopt;
    }
    return entries;
}

std::optional<QList<RecordEntry>> BellRecord::entries(const QDate &day)
{
    if (day.isNull())
        return select({}, {}, {});
    return select(QStringLiteral("WHERE riqi = ?"), {dateText(day)}, {});
}

std::optional<QList<QDate>> BellRecord::days()
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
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
    return m_database.inTransaction([this, &today] {
        QSqlQuery query(m_database.connection());
        return m_database.exec(query, QStringLiteral("DELETE FROM jilu WHERE riqi < ?"),
                               {dateText(today.addDays(-KeepDays))});
    });
}

} // namespace Korvale
