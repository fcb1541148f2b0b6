/*
 * Keeps this PC's copies of groups in table fuben of the local database, one table row per grid
 * row, tagged with its group in column lingshengzu. keep and keepOnly each run their statements
 * inside Database::inTransaction and return false at the first statement that fails. rows reads
 * one copy back, ordered by id.
 */
#include "groupcopy.h"

#include "grid/bellgrid.h"
#include "store/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Korvale {

GroupCopy::GroupCopy(Database &database) : m_database(database) {}

GroupCopy::~GroupCopy() = default;

QString GroupCopy::errorString() const
{
    return m_database.errorString();
}

bool GroupCopy::keep(const QString &name, const std::vector<RowRecord> &rows)
{
    const QStringList fields = RowRecord::fieldNames();
    // One placeholder for lingshengzu, then one more per field name: for three field names the
    // loop yields "?, ?, ?, ?".
    QString placeholders = QStringLiteral("?");
    for (int i = 0; i < fields.size(); ++i)
        placeholders += QStringLiteral(", ?");
    const QString insert = QStringLiteral("INSERT INTO fuben (lingshengzu, ") +
                           fields.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + placeholders +
                           QLatin1Char(')');
    // The old rows of name are deleted before the new ones go in, so keeping an empty rows vector
    // leaves no row for name at all.
    return m_database.inTransaction([&] {
        QSqlQuery query(m_database.connection());
        if (!m_database.exec(query, QStringLiteral("DELETE FROM fuben WHERE lingshengzu = ?"), {name}))
            return false;
        // One query object is reused for every row, executed with the same statement text and that
        // row's values.
        QSqlQuery insertRow(m_database.connection());
        QVariantList values;
        for (const RowRecord &row : rows) {
            values.clear();
            // Values follow the column order of insert: the name, then time and timeValue, then
            // every period, then every sound. This order must match RowRecord::fieldNames(), or
            // values land in the wrong columns.
            values << name << row.time << row.timeValue;
            for (const QString &period : row.periods)
                values << period;
            for (const QString &sound : row.sounds)
                values << sound;
            if (!m_database.exec(insertRow, insert, values))
                return false;
        }
        return true;
    });
}

bool GroupCopy::keepOnly(const QStringList &names)
{
    return m_database.inTransaction([&] {
        QSqlQuery query(m_database.connection());
        query.setForwardOnly(true);
        // All names are gathered and the select finished before any delete runs, so no delete
        // touches the table while a query still reads it.
        if (!m_database.exec(query, QStringLiteral("SELECT DISTINCT lingshengzu FROM fuben")))
            return false;
        QStringList others;
        while (query.next()) {
            // A name in names that has no copy is never found here, so nothing happens for it.
            if (const QString name = query.value(0).toString(); !names.contains(name))
                others << name;
        }
        query.finish();
        QSqlQuery drop(m_database.connection());
        for (const QString &name : others) {
            if (!m_database.exec(drop, QStringLiteral("DELETE FROM fuben WHERE lingshengzu = ?"), {name}))
                return false;
        }
        return true;
    });
}

std::optional<std::vector<RowRecord>> GroupCopy::rows(const QString &name)
{
    // Checked before any query, so an unavailable file yields nullopt rather than an empty vector.
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    if (!m_database.exec(query,
                         QStringLiteral("SELECT lingshengzu, ") +
                             RowRecord::fieldNames().join(QStringLiteral(", ")) +
                             QStringLiteral(" FROM fuben WHERE lingshengzu = ? ORDER BY id"),
                         {name}))
        return std::nullopt;
    std::vector<RowRecord> rows;
    while (query.next()) {
        RowRecord row;
        // Column 0 is lingshengzu and the fields start at 1: time, then timeValue, then the
        // periods, then the sounds. For example, weekday w's sound is at 3 + Weekdays + w.
        row.time = query.value(1).toString();
        row.timeValue = query.value(2).toDouble();
        for (int w = 0; w < BellGrid::Weekdays; ++w) {
            row.periods[static_cast<size_t>(w)] = query.value(3 + w).toString();
            row.sounds[static_cast<size_t>(w)] = query.value(3 + BellGrid::Weekdays + w).toString();
        }
        rows.push_back(std::move(row));
    }
    // next() returns false both at the end and on a read error. The error type tells the two
    // apart, and the error is handed to the database so that errorString() reports it.
    if (query.lastError().type() != QSqlError::NoError) {
        m_database.setError(query.lastError());
        return std::nullopt;
    }
    return rows;
}

} // namespace Korvale
