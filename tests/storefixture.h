#pragma once

#include "grid/bellgrid.h"
#include "gridfill.h"
#include "pgtestserver.h"
#include "store/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

namespace Korvale::Test {

// The store's tests run against the file, and a second time against the server when CTest
// sets KORVALE_TEST_STORE=server (the tst_server_* copies of them).
inline Database::Kind kindUnderTest()
{
    return qgetenv("KORVALE_TEST_STORE") == "server" ? Database::Kind::Server : Database::Kind::File;
}

// A fresh store in a temporary folder, or in a database of its own on the test server.
struct StoreFixture
{
    QTemporaryDir dir;
    std::unique_ptr<ServerDatabase> server;
    std::unique_ptr<Database> db;

    explicit StoreFixture(Database::Kind kind = kindUnderTest())
    {
        if (kind == Database::Kind::Server)
            server = std::make_unique<ServerDatabase>();
        reopen();
    }
    QString path() const { return dir.filePath(Database::fileName()); }
    bool onServer() const { return server != nullptr; }
    // A new Database on the same store, not yet opened, as a restart of the program has.
    void reopen()
    {
        db.reset();
        db = onServer() ? std::make_unique<Database>(server->config()) : std::make_unique<Database>(path());
    }

    // Runs one statement on the store's own connection; the first column of each row.
    QVariantList sql(const QString &statement, const QVariantList &values = {}) const
    {
        QSqlQuery query(db->connection());
        // The server prepares no schema statement: one without values runs as it stands.
        bool ok = false;
        if (values.isEmpty()) {
            ok = query.exec(statement);
        } else {
            query.prepare(statement);
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values.at(i));
            ok = query.exec();
        }
        if (!ok)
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

    int version() const { return value(db->dialect().readVersion()).toInt(); }
    // Sets the stored schema version back, as an older program left it.
    void setVersion(int version) const
    {
        if (onServer())
            sql(QStringLiteral("UPDATE banben SET banben = %1, shiji = NULL").arg(version));
        else
            sql(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }

    // The store refuses the statements on table that match condition (a statement about NEW),
    // with the message "injected", as a store failing half-way would.
    void injectFailure(const QString &table, const QString &event, const QString &condition = {}) const
    {
        if (onServer()) {
            sql(QStringLiteral("CREATE FUNCTION fail() RETURNS trigger LANGUAGE plpgsql AS "
                               "$$ BEGIN RAISE EXCEPTION 'injected'; END $$"));
            sql(QStringLiteral("CREATE TRIGGER fail BEFORE %1 ON %2 FOR EACH ROW %3 EXECUTE FUNCTION fail()")
                    .arg(event, table,
                         condition.isEmpty() ? QString() : QStringLiteral("WHEN (%1)").arg(condition)));
        } else {
            sql(QStringLiteral(
                    "CREATE TRIGGER fail BEFORE %1 ON %2 %3 BEGIN SELECT RAISE(ABORT, 'injected'); END")
                    .arg(event, table,
                         condition.isEmpty() ? QString() : QStringLiteral("WHEN ") + condition));
        }
    }
    void removeFailure(const QString &table) const
    {
        if (onServer()) {
            sql(QStringLiteral("DROP TRIGGER fail ON %1").arg(table));
            sql(QStringLiteral("DROP FUNCTION fail()"));
        } else {
            sql(QStringLiteral("DROP TRIGGER fail"));
        }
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
