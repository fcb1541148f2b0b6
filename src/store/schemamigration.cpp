#include "schemamigration.h"

#include "calendar/calendarstore.h"
#include "database.h"
#include "rowrecord.h"
#include "storetransaction.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVersionNumber>
#include <algorithm>
#include <iterator>

namespace Korvale {

namespace {

// SQLite result codes that say the file is not a database, or a damaged one.
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;

// The lowest program version allowed to write once this program's steps are made.
QString raisedWriter(const QString &lowest)
{
    const QString ours = Database::serverLowestWriter();
    if (ours.isEmpty() ||
        (!lowest.isEmpty() && QVersionNumber::fromString(ours) <= QVersionNumber::fromString(lowest)))
        return lowest;
    return ours;
}

// The sixteen content fields as columns; every text column takes the empty text, never NULL.
QString contentColumns(const SqlDialect &dialect)
{
    QStringList columns;
    for (const QString &field : RowRecord::fieldNames()) {
        if (field == QLatin1String("shijianshu"))
            columns << QStringLiteral("shijianshu ") + dialect.doubleType() +
                           QStringLiteral(" NOT NULL DEFAULT 0");
        else
            columns << field + QStringLiteral(" TEXT NOT NULL DEFAULT ''");
    }
    return columns.join(QStringLiteral(", "));
}

// Version 1: the five tables of the program and its one settings record.
QStringList originalTables(const SqlDialect &dialect)
{
    const QString content = contentColumns(dialect);
    const QString key = QStringLiteral("id ") + dialect.autoKey();
    return {
        // The flags may hold NULL, which reads false.
        QStringLiteral("CREATE TABLE sz (qd INTEGER DEFAULT 0, dkyn INTEGER DEFAULT 0, ld INTEGER DEFAULT 0, "
                       "ks INTEGER DEFAULT 0, dkzu TEXT DEFAULT '')"),
        QStringLiteral("CREATE TABLE lingshengzu (") + key + QStringLiteral(", lingshengzu TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE baocun (") + key + QStringLiteral(", lingshengzu TEXT NOT NULL, ") +
            content + QLatin1Char(')'),
        // Loading reads one group by time; the key rides along in the index.
        QStringLiteral("CREATE INDEX baocun_group ON baocun (lingshengzu, shijianshu)"),
        QStringLiteral("CREATE TABLE shengxu (") + content + QLatin1Char(')'),
        QStringLiteral("CREATE TABLE shanchu (shanchu TEXT NOT NULL DEFAULT '0', ") + content +
            QLatin1Char(')'),
        QStringLiteral("INSERT INTO sz (qd, dkyn, ld, ks, dkzu) VALUES (0, 0, 0, 0, '')"),
    };
}

// Version 2: the bell record, one row per bell or event (see BellRecord). A file whose
// version was set back (version 0 files are taken as version 1) may hold it already.
QStringList bellRecordTable(const SqlDialect &dialect)
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS jilu (id ") + dialect.autoKey() +
            QStringLiteral(", riqi TEXT NOT NULL, shijian TEXT NOT NULL, "
                           "fenzhong INTEGER NOT NULL DEFAULT -1, lingshengzu TEXT NOT NULL DEFAULT '', "
                           "hang INTEGER NOT NULL DEFAULT -1, xingqi INTEGER NOT NULL DEFAULT -1, "
                           "jieci TEXT NOT NULL DEFAULT '', lingsheng TEXT NOT NULL DEFAULT '', "
                           "jieguo INTEGER NOT NULL, yuanyin TEXT NOT NULL DEFAULT '', yanchi INTEGER)"),
        // The record window reads by day; the engine's memory by day and minute.
        QStringLiteral("CREATE INDEX IF NOT EXISTS jilu_riqi ON jilu (riqi, fenzhong)"),
    };
}

// Step n takes a file from schema version n - 1 to n. A new step adds tables of its own;
// the five original tables never change.
using MigrationStep = QStringList (*)(const SqlDialect &);
// Version 3: the school calendar (see CalendarStore).
QStringList calendarTables(const SqlDialect &dialect)
{
    return CalendarStore::schemaStatements(dialect);
}

// Version 4: several bell PCs on one shared store. fuwuqi keeps this PC's way to the
// server, its place name and its machine key (never a password); fuben keeps the copy of
// the group last loaded or saved, against which this PC judges unsaved changes while the
// groups live on the server. A record carries its place, and once it is meant for the
// server a key that makes a second delivery store nothing.
QStringList sharedStoreTables(const SqlDialect &dialect)
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS fuwuqi (id INTEGER PRIMARY KEY CHECK (id = 1), "
                       "qiyong INTEGER NOT NULL DEFAULT 0, zhuji TEXT NOT NULL DEFAULT '', "
                       "duankou INTEGER NOT NULL DEFAULT 5432, shujuku TEXT NOT NULL DEFAULT '', "
                       "yonghu TEXT NOT NULL DEFAULT '', didian TEXT NOT NULL DEFAULT '', "
                       "jiqi TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("INSERT INTO fuwuqi (id) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM fuwuqi)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS fuben (id ") + dialect.autoKey() +
            QStringLiteral(", lingshengzu TEXT NOT NULL, ") + contentColumns(dialect) + QLatin1Char(')'),
        QStringLiteral("ALTER TABLE jilu ADD COLUMN didian TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE jilu ADD COLUMN biaoshi TEXT"),
        QStringLiteral("ALTER TABLE jilu ADD COLUMN songda INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS jilu_biaoshi ON jilu (biaoshi)"),
    };
}

// Version 5: a PC using the server keeps the calendar last read from it, so that it follows
// that plan when the server cannot be reached. Its own calendar (xiaoli, pingshizuoxi) stays
// as it was, to be offered for copying to a server. Unused on the server.
QStringList calendarCacheTables(const SqlDialect &dialect)
{
    return CalendarStore::cacheStatements(dialect);
}

// Version 6: a bell's record says how its sound reached the output (SoundSource). Only the
// file keeps it: the server's records stay as they are, so PCs with an older program keep
// using the server.
QStringList recordSourceColumn(const SqlDialect &dialect)
{
    if (dialect.kind() == SqlDialect::Kind::Server)
        return {};
    return {QStringLiteral("ALTER TABLE jilu ADD COLUMN laiyuan INTEGER NOT NULL DEFAULT 0")};
}

// Version 7: a record's key is 128 random bits made when it is written, so that a PC set up
// from a copy of another's folder, or from a restored backup, never repeats a key another
// record holds. Records still waiting for the server get such keys now. The machine key is
// bound to this machine and this file (jiqi_bangding): a copied or restored file is another
// PC and makes a key of its own. Only the file changes.
QStringList randomRecordKeys(const SqlDialect &dialect)
{
    if (dialect.kind() == SqlDialect::Kind::Server)
        return {};
    return {
        QStringLiteral("ALTER TABLE fuwuqi ADD COLUMN jiqi_bangding TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("UPDATE jilu SET biaoshi = lower(hex(randomblob(16))) "
                       "WHERE biaoshi IS NOT NULL AND songda = 0"),
    };
}

constexpr MigrationStep fileSteps[] = {&originalTables,    &bellRecordTable,     &calendarTables,
                                       &sharedStoreTables, &calendarCacheTables, &recordSourceColumn,
                                       &randomRecordKeys};
static_assert(std::size(fileSteps) == Database::SchemaVersion);

// Server version 6: each group's version, raised by every save and deletion, with the place
// and time of the last, so that a save based on an older version is refused; and beside the
// version of the tables, the version reached and the lowest program version allowed to write.
// Only additions: PCs with an older program read and write as before.
QStringList groupVersionTables(const SqlDialect &)
{
    return {
        QStringLiteral("ALTER TABLE banben ADD COLUMN shiji INTEGER"),
        QStringLiteral("ALTER TABLE banben ADD COLUMN xieru TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS lingshengzu_banben (lingshengzu TEXT PRIMARY KEY, "
                       "banben BIGINT NOT NULL, didian TEXT NOT NULL DEFAULT '', "
                       "shijian TIMESTAMPTZ NOT NULL DEFAULT now(), shanchu INTEGER NOT NULL DEFAULT 0)"),
    };
}

// The server's steps: the file's first five, then its own.
constexpr MigrationStep serverSteps[] = {&originalTables,    &bellRecordTable,     &calendarTables,
                                         &sharedStoreTables, &calendarCacheTables, &groupVersionTables};
static_assert(std::size(serverSteps) == Database::ServerSchemaVersion);
static_assert(Database::ServerCompatibleVersion <= Database::ServerSchemaVersion);

// Tables only a PC uses, in its own file: its settings, its server details, its copies and
// the scratch and deletion tables. A new server gets none of them; one that has them from an
// older program keeps them, unused.
bool isLocalOnly(const QString &table)
{
    static const QSet<QString> local{QStringLiteral("sz"),
                                     QStringLiteral("shengxu"),
                                     QStringLiteral("shanchu"),
                                     QStringLiteral("fuwuqi"),
                                     QStringLiteral("fuben"),
                                     QStringLiteral("xiaoli_fuben"),
                                     QStringLiteral("pingshizuoxi_fuben")};
    return local.contains(table);
}

// The table a schema statement makes or fills.
QString tableOf(const QString &statement)
{
    static const QRegularExpression target(
        QStringLiteral("^(?:CREATE TABLE (?:IF NOT EXISTS )?|INSERT INTO |ALTER TABLE |"
                       "CREATE (?:UNIQUE )?INDEX (?:IF NOT EXISTS )?\\w+ ON )(\\w+)"));
    return target.match(statement).captured(1);
}

// The columns each table must have for the program to use it.
QList<QPair<QString, QStringList>> requiredColumns()
{
    const QStringList content = RowRecord::fieldNames();
    return {
        {QStringLiteral("sz"),
         {QStringLiteral("qd"), QStringLiteral("dkyn"), QStringLiteral("ld"), QStringLiteral("ks"),
          QStringLiteral("dkzu")}},
        {QStringLiteral("lingshengzu"), {QStringLiteral("id"), QStringLiteral("lingshengzu")}},
        {QStringLiteral("baocun"),
         QStringList{QStringLiteral("id"), QStringLiteral("lingshengzu")} + content},
        {QStringLiteral("shengxu"), content},
        {QStringLiteral("shanchu"), QStringList{QStringLiteral("shanchu")} + content},
    };
}

// The same for a store that claims a version: the tables later steps added must be there too.
QList<QPair<QString, QStringList>> requiredColumns(int version, SqlDialect::Kind kind)
{
    QList<QPair<QString, QStringList>> tables = requiredColumns();
    if (kind == SqlDialect::Kind::Server && version >= 6) {
        tables.append({QStringLiteral("banben"),
                       {QStringLiteral("banben"), QStringLiteral("shiji"), QStringLiteral("xieru")}});
        tables.append({QStringLiteral("lingshengzu_banben"),
                       {QStringLiteral("lingshengzu"), QStringLiteral("banben"), QStringLiteral("didian"),
                        QStringLiteral("shijian"), QStringLiteral("shanchu")}});
    }
    if (version >= 2) {
        tables.append({QStringLiteral("jilu"),
                       {QStringLiteral("id"), QStringLiteral("riqi"), QStringLiteral("shijian"),
                        QStringLiteral("fenzhong"), QStringLiteral("jieguo")}});
    }
    if (version >= 3) {
        tables.append({QStringLiteral("xiaoli"),
                       {QStringLiteral("id"), QStringLiteral("leibie"), QStringLiteral("kaishi"),
                        QStringLiteral("jieshu"), QStringLiteral("xingqi"), QStringLiteral("lingshengzu"),
                        QStringLiteral("beizhu")}});
        tables.append(
            {QStringLiteral("pingshizuoxi"), {QStringLiteral("id"), QStringLiteral("lingshengzu")}});
    }
    if (version >= 4) {
        for (auto &[table, columns] : tables) {
            if (table == QLatin1String("jilu"))
                columns << QStringLiteral("didian") << QStringLiteral("biaoshi") << QStringLiteral("songda");
        }
        tables.append({QStringLiteral("fuwuqi"),
                       {QStringLiteral("id"), QStringLiteral("qiyong"), QStringLiteral("zhuji"),
                        QStringLiteral("duankou"), QStringLiteral("shujuku"), QStringLiteral("yonghu"),
                        QStringLiteral("didian"), QStringLiteral("jiqi")}});
        tables.append(
            {QStringLiteral("fuben"),
             QStringList{QStringLiteral("id"), QStringLiteral("lingshengzu")} + RowRecord::fieldNames()});
    }
    if (kind == SqlDialect::Kind::File && version >= 6) {
        for (auto &[table, columns] : tables) {
            if (table == QLatin1String("jilu"))
                columns << QStringLiteral("laiyuan");
        }
    }
    if (version >= 5) {
        tables.append({QStringLiteral("xiaoli_fuben"),
                       {QStringLiteral("id"), QStringLiteral("leibie"), QStringLiteral("kaishi"),
                        QStringLiteral("jieshu"), QStringLiteral("xingqi"), QStringLiteral("lingshengzu"),
                        QStringLiteral("beizhu")}});
        tables.append(
            {QStringLiteral("pingshizuoxi_fuben"), {QStringLiteral("id"), QStringLiteral("lingshengzu")}});
    }
    return tables;
}

// The lower-case names of a table's columns, read from the catalog (never failing for a
// missing table, which has none); nullopt when the store fails.
std::optional<QSet<QString>> columnsOf(Database &database, QSqlQuery &query, const QString &table)
{
    if (!database.exec(query, database.dialect().columnNames(), {table}))
        return std::nullopt;
    QSet<QString> present;
    while (query.next())
        present.insert(query.value(0).toString().toLower());
    query.finish();
    return present;
}

// A store whose version was set back may hold a column a step adds; SQLite cannot say
// "ADD COLUMN IF NOT EXISTS", so such a step is skipped here. nullopt when the probe
// failed: the step must then fail too, never go on without knowing.
std::optional<bool> addsPresentColumn(Database &database, QSqlQuery &query, const QString &statement)
{
    static const QRegularExpression addColumn(QStringLiteral("^ALTER TABLE (\\w+) ADD COLUMN (\\w+) "));
    const QRegularExpressionMatch match = addColumn.match(statement);
    if (!match.hasMatch())
        return false;
    const auto present = columnsOf(database, query, match.captured(1));
    if (!present)
        return std::nullopt;
    return present->contains(match.captured(2).toLower());
}

} // namespace

SchemaMigration::SchemaMigration(Database &database) : m_database(database) {}

bool SchemaMigration::createFile()
{
    return migrate(0);
}

bool SchemaMigration::upgradeFile()
{
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    auto refuse = [this](const QSqlError &error) {
        const int code = error.nativeErrorCode().toInt() & 0xff;
        if (error.type() == QSqlError::NoError || code == SqliteNotADatabase || code == SqliteCorrupt)
            m_database.refuse(StoreError(StoreError::Kind::FileUnusable));
        else
            m_database.setError(error);
        return false;
    };

    // A damaged file is refused before anything is written into it.
    const SqlDialect &dialect = m_database.dialect();
    if (!query.exec(dialect.integrityCheck()) || !query.next())
        return refuse(query.lastError());
    if (query.value(0).toString() != QLatin1String("ok"))
        return refuse(QSqlError());

    if (!query.exec(dialect.readVersion()) || !query.next())
        return refuse(query.lastError());
    const int version = query.value(0).toInt();
    query.finish();
    if (version > Database::SchemaVersion) {
        m_database.refuse(StoreError(StoreError::Kind::FileNewer));
        return false;
    }
    if (!checkColumns(query, version))
        return false;

    if (version == Database::SchemaVersion)
        return true;
    // Version 0 is a file made before the schema carried a version; its tables are
    // already those of version 1.
    return migrate(std::max(version, 1));
}

bool SchemaMigration::prepareServer()
{
    StoreTransaction transaction(m_database);
    return transaction.isActive() && prepareServerSchema() && transaction.commit();
}

std::optional<SchemaMigration::ServerLevels> SchemaMigration::serverLevels(QSqlQuery &query)
{
    if (!m_database.exec(query, m_database.dialect().hasVersionTable()))
        return std::nullopt;
    if (!query.next()) {
        m_database.setError(query.lastError());
        return std::nullopt;
    }
    const bool present = query.value(0).toBool();
    query.finish();
    if (!present)
        return ServerLevels{};
    // A server made before the version reached was kept beside the version has no such
    // columns: they are read through the row as a whole, which reads null for them.
    if (!m_database.exec(
            query, QStringLiteral("SELECT max(b.banben), (%1), max(to_jsonb(b)->>'xieru') FROM banben b")
                       .arg(m_database.dialect().readVersion())))
        return std::nullopt;
    if (!query.next()) {
        m_database.setError(query.lastError());
        return std::nullopt;
    }
    ServerLevels levels;
    levels.compatible = query.value(0).toInt();
    levels.reached = std::max(levels.compatible, query.value(1).toInt());
    levels.lowestWriter = query.value(2).toString();
    query.finish();
    return levels;
}

bool SchemaMigration::prepareServerSchema()
{
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    std::optional<ServerLevels> levels = serverLevels(query);
    if (!levels)
        return false;
    if (levels->reached < Database::ServerSchemaVersion &&
        levels->compatible <= Database::ServerSchemaVersion) {
        // Two PCs starting together on a new or older server: the second waits here and
        // then finds the tables made.
        if (!m_database.exec(query, m_database.dialect().schemaLock()))
            return false;
        for (const QString &statement : m_database.dialect().versionTable()) {
            if (!m_database.exec(query, statement))
                return false;
        }
        levels = serverLevels(query);
        if (!levels)
            return false;
    }
    return checkServerVersion(query, *levels);
}

bool SchemaMigration::checkServerVersion(QSqlQuery &query, const ServerLevels &levels)
{
    // Tables a newer program made in a way this one cannot use; those it only added to are
    // used as far as this program knows them.
    if (levels.compatible > Database::ServerSchemaVersion) {
        m_database.refuse(StoreError(StoreError::Kind::ServerNewer));
        return false;
    }
    const int known = std::min(levels.reached, Database::ServerSchemaVersion);
    if (known > 0 && !checkColumns(query, known))
        return false;
    if (known < Database::ServerSchemaVersion && !runSteps(known, levels))
        return false;
    m_database.noteLowestWriter(known < Database::ServerSchemaVersion ? raisedWriter(levels.lowestWriter)
                                                                      : levels.lowestWriter);
    return true;
}

bool SchemaMigration::migrate(int from)
{
    StoreTransaction transaction(m_database);
    return transaction.isActive() && runSteps(from, ServerLevels{}) && transaction.commit();
}

bool SchemaMigration::runSteps(int from, const ServerLevels &levels)
{
    QSqlQuery query(m_database.connection());
    const SqlDialect &dialect = m_database.dialect();
    const bool server = m_database.kind() == Database::Kind::Server;
    const int target = m_database.targetVersion();
    for (int version = from + 1; version <= target; ++version) {
        const MigrationStep step = server ? serverSteps[version - 1] : fileSteps[version - 1];
        for (const QString &statement : step(dialect)) {
            if (server && isLocalOnly(tableOf(statement)))
                continue;
            const std::optional<bool> present = addsPresentColumn(m_database, query, statement);
            if (!present)
                return false;
            if (*present)
                continue;
            if (!m_database.exec(query, statement))
                return false;
        }
    }
    if (!server)
        return m_database.exec(query, dialect.writeVersion(target));
    // The version older programs compare with theirs is raised only by a step they cannot
    // live with, and so is the lowest program version allowed to write; neither is ever
    // lowered by an older step.
    return m_database.exec(query,
                           QStringLiteral("INSERT INTO banben (id, banben, shiji, xieru) VALUES (1, ?, ?, ?) "
                                          "ON CONFLICT (id) DO UPDATE SET banben = excluded.banben, "
                                          "shiji = excluded.shiji, xieru = excluded.xieru"),
                           {std::max(levels.compatible, Database::ServerCompatibleVersion), target,
                            raisedWriter(levels.lowestWriter)});
}

bool SchemaMigration::checkColumns(QSqlQuery &query, int version)
{
    const Database::Kind kind = m_database.kind();
    for (const auto &[table, columns] : requiredColumns(version, kind)) {
        if (kind == Database::Kind::Server && isLocalOnly(table))
            continue;
        const auto present = columnsOf(m_database, query, table);
        if (!present)
            return false;
        for (const QString &column : columns) {
            if (!present->contains(column)) {
                m_database.refuse(StoreError(kind == Database::Kind::File
                                                 ? StoreError::Kind::FileUnusable
                                                 : StoreError::Kind::ServerUnusable));
                return false;
            }
        }
    }
    return true;
}

} // namespace Korvale
