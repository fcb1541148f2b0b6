/*
 * Reads and writes the school calendar in SQL, either in its own tables or in the cache tables
 * kept on this PC, as chosen by Tables. Each write runs inside Database::inTransaction, whose
 * lambda returns false to fail it. Within the lambda, a write to the own tables calls notify
 * before changing anything. Invalid entries are refused before any SQL runs, with a message set on
 * the database. load reads every valid entry in key order, together with the single row that holds
 * the usual group.
 */
#include "calendarstore.h"

#include "store/database.h"
#include "store/sqldialect.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Korvale {

namespace {

QString isoDate(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

// The order matches the columns leibie, kaishi, jieshu, xingqi, lingshengzu, beizhu in each INSERT
// and UPDATE; updateEntry and replaceAll append the id after them.
QVariantList values(const CalendarEntry &entry)
{
    return {static_cast<int>(entry.kind),
            isoDate(entry.first),
            isoDate(entry.last),
            entry.weekday,
            entry.group,
            entry.note};
}

// IF NOT EXISTS: a file that lost its version number may already hold them.
QStringList tableStatements(const QString &entries, const QString &key, const QString &usual)
{
    // The CHECK keeps the usual-group table to one row with id 1. ON CONFLICT DO NOTHING creates
    // that row once and leaves an existing row alone when the statements run again.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS ") + entries + QStringLiteral(" (id ") + key +
            QStringLiteral(", leibie INTEGER NOT NULL CHECK (leibie IN (0, 1, 2)), "
                           "kaishi TEXT NOT NULL, jieshu TEXT NOT NULL, "
                           "xingqi INTEGER NOT NULL DEFAULT 1, lingshengzu TEXT NOT NULL DEFAULT '', "
                           "beizhu TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ") + usual +
            QStringLiteral(" (id INTEGER PRIMARY KEY CHECK (id = 1), lingshengzu TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("INSERT INTO ") + usual +
            QStringLiteral(" (id, lingshengzu) VALUES (1, '') ON CONFLICT DO NOTHING"),
    };
}

} // namespace

QStringList CalendarStore::schemaStatements(const SqlDialect &dialect)
{
    // A new key is above every stored one, so the higher key is the entry made later.
    return tableStatements(QStringLiteral("xiaoli"), dialect.autoKey(), QStringLiteral("pingshizuoxi"));
}

QStringList CalendarStore::cacheStatements(const SqlDialect &)
{
    // The cache's key takes whatever id it is given, because replaceAll writes each entry's own id
    // into it.
    return tableStatements(QStringLiteral("xiaoli_fuben"), QStringLiteral("INTEGER PRIMARY KEY"),
                           QStringLiteral("pingshizuoxi_fuben"));
}

CalendarStore::CalendarStore(Database &database, Tables tables) : m_database(database), m_tables(tables) {}

// The names are our own constants, never values from outside.
QString CalendarStore::entriesTable() const
{
    return m_tables == Tables::Own ? QStringLiteral("xiaoli") : QStringLiteral("xiaoli_fuben");
}

QString CalendarStore::usualTable() const
{
    return m_tables == Tables::Own ? QStringLiteral("pingshizuoxi") : QStringLiteral("pingshizuoxi_fuben");
}

CalendarStore::~CalendarStore() = default;

QString CalendarStore::errorString() const
{
    return m_database.errorString();
}

bool CalendarStore::run(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    query.setForwardOnly(true);
    return m_database.exec(query, sql, values);
}

std::optional<SchoolCalendar> CalendarStore::load()
{
    // An unavailable database gives nullopt, not an empty calendar.
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    if (!run(query, QStringLiteral("SELECT id, leibie, kaishi, jieshu, xingqi, lingshengzu, beizhu FROM ") +
                        entriesTable() + QStringLiteral(" ORDER BY id")))
        return std::nullopt;
    QList<CalendarEntry> entries;
    while (query.next()) {
        CalendarEntry entry;
        entry.id = query.value(0).toInt();
        entry.kind = static_cast<CalendarEntry::Kind>(query.value(1).toInt());
        entry.first = QDate::fromString(query.value(2).toString(), Qt::ISODate);
        entry.last = QDate::fromString(query.value(3).toString(), Qt::ISODate);
        entry.weekday = query.value(4).toInt();
        entry.group = query.value(5).toString();
        entry.note = query.value(6).toString();
        // A line edited by hand into nonsense must not ring or silence anything.
        if (entry.isValid())
            entries << entry;
    }
    if (!run(query,
             QStringLiteral("SELECT lingshengzu FROM ") + usualTable() + QStringLiteral(" WHERE id = 1")))
        return std::nullopt;
    // When the usual row is missing, the group is a null string.
    const QString usual = query.next() ? query.value(0).toString() : QString();
    return SchoolCalendar(std::move(entries), usual);
}

bool CalendarStore::announce()
{
    // The cache is this PC's own: nobody else hears of it.
    if (m_tables == Tables::Cache)
        return true;
    // Heard by the other PCs of a shared server when the change commits.
    return m_database.notify(QStringLiteral("xiaoli"));
}

bool CalendarStore::refuseInvalid(const CalendarEntry &entry)
{
    // Returns true when the entry was refused. The message names the first cause that matches: a
    // Timetable entry with no group, then a RingsAs entry whose weekday is outside 0..6, and
    // otherwise the dates. For example, RingsAs with weekday -1 gets the weekday message.
    if (entry.isValid())
        return false;
    using Kind = CalendarEntry::Kind;
    if (entry.kind == Kind::Timetable && entry.group.isEmpty())
        m_database.setError(QStringLiteral("请选择铃声组。"));
    else if (entry.kind == Kind::RingsAs && (entry.weekday < 0 || entry.weekday > 6))
        m_database.setError(QStringLiteral("请选择按星期几响铃。"));
    else
        m_database.setError(QStringLiteral("日期有误：结束日期不能早于开始日期。"));
    return true;
}

bool CalendarStore::holds(const CalendarEntry &entry, bool &held)
{
    // The same as CalendarEntry::sameAs: a weekday counts for 调休 only, a group for 作息时间 only.
    QSqlQuery query(m_database.connection());
    // The two OR clauses compare the weekday only for kind 1 and the group only for kind 2. Fields
    // left over on an entry of another kind therefore do not make it count as a different entry.
    if (!run(query,
             QStringLiteral("SELECT id FROM ") + entriesTable() +
                 QStringLiteral(
                     " WHERE leibie = ? AND kaishi = ? AND jieshu = ? AND beizhu = ? "
                     "AND (leibie <> 1 OR xingqi = ?) AND (leibie <> 2 OR lingshengzu = ?) LIMIT 1"),
             {static_cast<int>(entry.kind), isoDate(entry.first), isoDate(entry.last), entry.note,
              entry.weekday, entry.group}))
        return false;
    // held is true when any row came back. finish releases the result before the next statement
    // runs on the same connection.
    held = query.next();
    query.finish();
    return true;
}

bool CalendarStore::insert(CalendarEntry &entry)
{
    QSqlQuery query(m_database.connection());
    if (!run(query,
             QStringLiteral("INSERT INTO ") + entriesTable() +
                 QStringLiteral(" (leibie, kaishi, jieshu, xingqi, lingshengzu, beizhu) "
                                "VALUES (?, ?, ?, ?, ?, ?) RETURNING id"),
             values(entry)))
        return false;
    // RETURNING hands the new key back as a row; when no row comes back, the insert counts as
    // failed.
    if (!query.next()) {
        m_database.setError(query.lastError());
        return false;
    }
    entry.id = query.value(0).toInt();
    query.finish();
    return true;
}

bool CalendarStore::addEntry(CalendarEntry &entry)
{
    if (refuseInvalid(entry))
        return false;
    // The work is done on a copy, so the caller's entry gets its new id only when the whole
    // transaction succeeds.
    CalendarEntry stored = entry;
    bool held = false;
    if (!m_database.inTransaction([&] {
            if (!holds(stored, held))
                return false;
            // Refused, so that nothing is written: a second click stores nothing twice.
            if (held) {
                m_database.setError(QStringLiteral("校历中已有相同的条目。"));
                return false;
            }
            // notify runs before the insert and inside the same transaction; a failed notify
            // writes nothing.
            return announce() && insert(stored);
        }))
        return false;
    entry = stored;
    return true;
}

bool CalendarStore::addEntries(const QList<CalendarEntry> &entries)
{
    // Every entry is checked before the transaction opens, so one invalid line makes the call
    // store none of them.
    for (const CalendarEntry &entry : entries) {
        if (refuseInvalid(entry))
            return false;
    }
    return m_database.inTransaction([&] {
        if (!announce())
            return false;
        // A file imported again, or naming one date twice, adds each entry once.
        for (CalendarEntry entry : entries) {
            bool held = false;
            if (!holds(entry, held))
                return false;
            if (!held && !insert(entry))
                return false;
        }
        return true;
    });
}

bool CalendarStore::updateEntry(const CalendarEntry &entry)
{
    if (refuseInvalid(entry))
        return false;
    return m_database.inTransaction([&] {
        if (!announce())
            return false;
        QSqlQuery query(m_database.connection());
        QVariantList bound = values(entry);
        bound << entry.id;
        if (!run(query,
                 QStringLiteral("UPDATE ") + entriesTable() +
                     QStringLiteral(" SET leibie = ?, kaishi = ?, jieshu = ?, xingqi = ?, "
                                    "lingshengzu = ?, beizhu = ? WHERE id = ?"),
                 bound))
            return false;
        // An id that is no longer stored updates zero rows; that gives a message and a false
        // return.
        if (query.numRowsAffected() != 1) {
            m_database.setError(QStringLiteral("该条目已不存在。"));
            return false;
        }
        return true;
    });
}

bool CalendarStore::removeEntry(int id)
{
    // Removing an id that is not there deletes nothing and still returns true.
    return m_database.inTransaction([&] {
        QSqlQuery query(m_database.connection());
        return announce() &&
               run(query, QStringLiteral("DELETE FROM ") + entriesTable() + QStringLiteral(" WHERE id = ?"),
                   {id});
    });
}

bool CalendarStore::setUsualGroup(const QString &group)
{
    return m_database.inTransaction([&] {
        QSqlQuery query(m_database.connection());
        return announce() && run(query,
                                 QStringLiteral("UPDATE ") + usualTable() +
                                     QStringLiteral(" SET lingshengzu = ? WHERE id = 1"),
                                 {group});
    });
}

bool CalendarStore::replaceAll(const SchoolCalendar &calendar)
{
    // Every entry is deleted, then each one is written back with its own id, then the usual group
    // is set. No entry is checked here, and the first failing statement returns false.
    return m_database.inTransaction([&] {
        QSqlQuery query(m_database.connection());
        if (!announce() || !run(query, QStringLiteral("DELETE FROM ") + entriesTable()))
            return false;
        const QString insert = QStringLiteral("INSERT INTO ") + entriesTable() +
                               QStringLiteral(" (leibie, kaishi, jieshu, xingqi, lingshengzu, beizhu, id) "
                                              "VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (const CalendarEntry &entry : calendar.entries()) {
            QVariantList bound = values(entry);
            bound << entry.id;
            if (!run(query, insert, bound))
                return false;
        }
        QSqlQuery usual(m_database.connection());
        return run(usual,
                   QStringLiteral("UPDATE ") + usualTable() +
                       QStringLiteral(" SET lingshengzu = ? WHERE id = 1"),
                   {calendar.usualGroup()});
    });
}

} // namespace Korvale
