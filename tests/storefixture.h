#pragma once

#include "grid/bellgrid.h"
#include "store/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

namespace Korvale::Test {

// A fresh store file in a temporary folder.
struct StoreFixture
{
    QTemporaryDir dir;
    std::unique_ptr<Database> db;

    StoreFixture() : db(std::make_unique<Database>(path())) {}
    QString path() const { return dir.filePath(Database::fileName()); }

    // Runs one statement on the store's own connection; the first column of each row.
    QVariantList sql(const QString &statement, const QVariantList &values = {}) const
    {
        QSqlQuery query(db->connection());
        query.prepare(statement);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        if (!query.exec())
            qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
        QVariantList column;
        while (query.next())
            column << query.value(0);
        return column;
    }
    QVariant value(const QString &statement, const QVariantList &values = {}) const
    {
        const QVariantList column = sql(statement, values);
        return column.isEmpty() ? QVariant() : column.first();
    }
};

// Appends one row: hour and minute as typed, then period and sound names for Sunday first.
inline void addRow(BellGrid &grid, const QString &hour, const QString &minute,
                   const QStringList &periods = {}, const QStringList &sounds = {})
{
    grid.appendRows(1);
    const int r = grid.rowCount() - 1;
    grid.setHourText(r, hour);
    grid.setMinuteText(r, minute);
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        const int k = r * BellGrid::Weekdays + w;
        grid.setPeriodText(k, periods.value(w), BellGrid::Source::Program);
        grid.setSoundText(k, sounds.value(w), BellGrid::Source::Program);
    }
}

// "08:00 第一节" rows: each entry is a time and the period name of every day cell.
inline void addRows(BellGrid &grid, const QStringList &rows)
{
    for (const QString &entry : rows) {
        const QString time = entry.section(QLatin1Char(' '), 0, 0);
        const QString period = entry.section(QLatin1Char(' '), 1);
        addRow(grid, time.left(2), time.right(2), QStringList(BellGrid::Weekdays, period),
               QStringList(BellGrid::Weekdays, QStringLiteral("预")));
    }
}

inline QStringList gridRows(const BellGrid &grid)
{
    QStringList rows;
    for (int r = 0; r < grid.rowCount(); ++r)
        rows << grid.row(r).hour + QLatin1Char(':') + grid.row(r).minute + QLatin1Char(' ') +
                    grid.cell(r * BellGrid::Weekdays).period;
    return rows;
}

} // namespace Korvale::Test
