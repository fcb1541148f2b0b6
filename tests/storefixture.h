#pragma once

#include "grid/bellgrid.h"
#include "gridfill.h"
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

inline QStringList gridRows(const BellGrid &grid)
{
    QStringList rows;
    for (int r = 0; r < grid.rowCount(); ++r)
        rows << grid.row(r).hour + QLatin1Char(':') + grid.row(r).minute + QLatin1Char(' ') +
                    grid.cell(r * BellGrid::Weekdays).period;
    return rows;
}

} // namespace Korvale::Test
