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
    // The calendar's tables, added by one step of the store's migration.
    static QStringList schemaStatements(const SqlDialect &dialect);

    explicit CalendarStore(Database &database);
    ~CalendarStore();

    // Entries in the order they were entered; nullopt when the store fails.
    std::optional<SchoolCalendar> load();
    // Stores a new entry and gives it its key.
    bool addEntry(CalendarEntry &entry);
    // Stores the confirmed entries of an import: all of them or none.
    bool addEntries(const QList<CalendarEntry> &entries);
    bool updateEntry(const CalendarEntry &entry);
    bool removeEntry(int id);
    // Empty: dates no range covers keep the open group.
    bool setUsualGroup(const QString &group);

    QString errorString() const;

private:
    bool run(QSqlQuery &query, const QString &sql, const QVariantList &values = {});
    bool insert(CalendarEntry &entry);
    bool refuseInvalid(const CalendarEntry &entry);
    // Inside each change's transaction.
    bool announce();

    Database &m_database;
};

} // namespace Korvale
