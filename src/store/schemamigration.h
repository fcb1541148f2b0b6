#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class QSqlQuery;

namespace Korvale {

class Database;

// Brings the tables of an opened store to the version this program uses, or refuses the
// store without changing it: the steps, each taking the schema from one version to the
// next, and the check of the columns a version must have. The file has its steps
// (Database::SchemaVersion), the server steps of its own (Database::ServerSchemaVersion),
// so that a change only the file needs leaves the server to older programs. All the steps
// a store needs run in one transaction.
class SchemaMigration final
{
    Q_DISABLE_COPY_MOVE(SchemaMigration)

public:
    explicit SchemaMigration(Database &database);

    // An empty file: makes every table.
    bool createFile();
    // A file of ours: refuses a damaged or newer one, or one that lacks the columns its
    // version must have; brings an older one up.
    bool upgradeFile();
    // In a transaction of its own: a server at this program's version is only read, so a
    // role without CREATE can use it; otherwise the version is read again under the schema
    // lock and the tables are made or brought up. Notes whether this program may write.
    bool prepareServer();

private:
    // What table banben says: the version a program must know (0 without the table), the
    // version reached, and the lowest program version allowed to write.
    struct ServerLevels
    {
        int compatible = 0;
        int reached = 0;
        QString lowestWriter;
    };
    // nullopt when the version cannot be read.
    std::optional<ServerLevels> serverLevels(QSqlQuery &query);
    bool prepareServerSchema();
    // Refuses a newer server, checks the tables of its version, and brings an older one up.
    bool checkServerVersion(QSqlQuery &query, const ServerLevels &levels);
    // Runs the steps after version from, and records the version, in one transaction.
    bool migrate(int from);
    bool runSteps(int from, const ServerLevels &levels);
    bool checkColumns(QSqlQuery &query, int version);

    Database &m_database;
};

} // namespace Korvale
