#pragma once

#include "schoolcalendar.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

class QSqlQuery;

namespace Korvale {

class Database;
class SqlDialect;

// The school calendar in lzvt.mdb: table xiaoli holds the entries, table pingshizuoxi
// the one usual group (the settings table sz must not change). Entries name their group
// by name, so saving the group again keeps them working. Every operator action is one
// transaction; every value a bound parameter.
class CalendarStore final
{
    Q_DISABLE_COPY_MOVE(CalendarStore)

public:
    // Where a calendar is kept: this PC's own (or the server's) calendar, or the cache of
    // the server's calendar that a PC using a server keeps in its file.
    enum class Tables { Own, Cache };

    // The calendar's tables, added by one step of the store's migration.
    static QStringList schemaStatements(const SqlDialect &dialect);
    // The cache's tables (xiaoli_fuben, pingshizuoxi_fuben), added by a later step. Their keys
    // are the server's, never made here.
    static QStringList cacheStatements(const SqlDialect &dialect);

    explicit CalendarStore(Database &database, Tables tables = Tables::Own);
    ~CalendarStore();

    // Entries in the order they were entered; nullopt when the store fails.
    std::optional<SchoolCalendar> load();
    // Stores a new entry and gives it its key; an entry the same as a stored one is refused.
    bool addEntry(CalendarEntry &entry);
    // Stores the confirmed entries of an import: all of them or none. Those the same as a
    // stored one are left out.
    bool addEntries(const QList<CalendarEntry> &entries);
    bool updateEntry(const CalendarEntry &entry);
    bool removeEntry(int id);
    // Empty: dates no range covers keep the open group.
    bool setUsualGroup(const QString &group);
    // Makes the store hold exactly calendar, keys included, in one transaction (the cache
    // takes what was read from the server).
    bool replaceAll(const SchoolCalendar &calendar);

    QString errorString() const;
    Database &database() const { return m_database; }
    Tables tables() const { return m_tables; }

private:
    bool run(QSqlQuery &query, const QString &sql, const QVariantList &values = {});
    bool insert(CalendarEntry &entry);
    // Whether an entry the same as entry is stored (CalendarEntry::sameAs).
    bool holds(const CalendarEntry &entry, bool &held);
    bool refuseInvalid(const CalendarEntry &entry);
    // Inside each change's transaction.
    bool announce();

    QString entriesTable() const;
    QString usualTable() const;

    Database &m_database;
    Tables m_tables = Tables::Own;
};

} // namespace Korvale
