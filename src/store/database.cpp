#include "database.h"

#include "calendar/calendarstore.h"
#include "rowrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVersionNumber>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace Korvale {

namespace {

// SQLite result codes (primary codes: the driver reports extended ones).
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteReadOnly = 8;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteFull = 13;
constexpr int SqliteCantOpen = 14;
constexpr int SqliteNotADatabase = 26;
constexpr int SqlitePermission = 3;
// Extended code: the file may be written, its folder may not (no journal can be made).
constexpr int SqliteReadOnlyDirectory = SqliteReadOnly | (6 << 8);

QString unusableMessage()
{
    return QStringLiteral("数据库文件无法使用（不是本程序的数据库或已损坏），未作任何修改。");
}

QString newerMessage()
{
    return QStringLiteral("数据库文件来自更新版本的程序，未作任何修改。");
}

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("korvale-store-%1").arg(counter.fetch_add(1));
}

// libpq ignores a password file that others may read, and then only says that a password
// was missing: the operator is told why.
QString passwordFileProblem()
{
    QString path = qEnvironmentVariable("PGPASSFILE");
    if (path.isEmpty())
        path = QDir::home().filePath(QStringLiteral(".pgpass"));
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || (status.st_mode & 077) == 0)
        return {};
    return QStringLiteral("密码文件 %1 可被其他用户读取，libpq 不会使用它：请执行 chmod 600 %1。").arg(path);
}

// The lowest program version allowed to write once this program's steps are made.
QString raisedWriter(const QString &lowest)
{
    const QString ours = Database::serverLowestWriter();
    if (ours.isEmpty() ||
        (!lowest.isEmpty() && QVersionNumber::fromString(ours) <= QVersionNumber::fromString(lowest)))
        return lowest;
    return ours;
}

QString serverNewerMessage()
{
    return QStringLiteral("服务器上的数据库来自更新的版本。");
}

QString serverUnusableMessage()
{
    return QStringLiteral("服务器上的数据库无法使用（不是本程序的数据库或已损坏），未作任何修改。");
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

constexpr MigrationStep migrationSteps[] = {&originalTables,    &bellRecordTable,     &calendarTables,
                                            &sharedStoreTables, &calendarCacheTables, &recordSourceColumn,
                                            &randomRecordKeys};
static_assert(std::size(migrationSteps) == Database::SchemaVersion);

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

// The lower-case names of a table's columns; empty for a table that is not there.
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
// "ADD COLUMN IF NOT EXISTS", so such a step is skipped here.
bool addsPresentColumn(Database &database, QSqlQuery &query, const QString &statement)
{
    static const QRegularExpression addColumn(QStringLiteral("^ALTER TABLE (\\w+) ADD COLUMN (\\w+) "));
    const QRegularExpressionMatch match = addColumn.match(statement);
    if (!match.hasMatch())
        return false;
    const auto present = columnsOf(database, query, match.captured(1));
    return present && present->contains(match.captured(2).toLower());
}

enum class FileKind { Missing, Sqlite, Foreign, Unreadable };

// Looks at the file's first bytes without handing it to SQLite, so nothing (not even a
// journal rollback) can touch a file that is not ours.
FileKind inspectFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return FileKind::Missing;
    // An empty file holds nothing to lose: a creation that failed half-way leaves one.
    if (info.isFile() && info.size() == 0)
        return FileKind::Missing;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return FileKind::Unreadable;
    static const QByteArray magic("SQLite format 3\0", 16);
    return file.read(magic.size()) == magic ? FileKind::Sqlite : FileKind::Foreign;
}

} // namespace

Database::Database(const QString &filePath)
    : m_dialect(Kind::File), m_filePath(filePath), m_connectionName(nextConnectionName())
{
}

Database::Database(const ServerConfig &server)
    : m_dialect(Kind::Server), m_server(server), m_connectionName(nextConnectionName())
{
}

Database::~Database()
{
    closeConnection();
}

void Database::closeConnection()
{
    m_open = false;
    m_lost = false;
    m_inTransaction = false;
    m_lowestWriter.clear();
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

void Database::refuse(const QString &message)
{
    m_refused = true;
    m_error = message;
}

bool Database::open()
{
    if (isOpen())
        return true;
    if (m_refused)
        return false;
    m_tried = true;
    m_replacing = false;
    m_error.clear();
    m_busy = false;
    const bool ok = kind() == Kind::File ? openFile() : openServer();
    if (ok && m_openHandler)
        m_openHandler();
    return ok;
}

bool Database::openFile()
{
    const FileKind kind = inspectFile(m_filePath);
    if (kind == FileKind::Foreign) {
        refuse(unusableMessage());
        return false;
    }
    if (kind == FileKind::Unreadable) {
        m_error = QStringLiteral("数据库文件无法读取，未作任何修改。");
        return false;
    }

    closeConnection();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_filePath);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeout));
    if (!db.open()) {
        setError(db.lastError());
        db = QSqlDatabase();
        closeConnection();
        return false;
    }
    m_open = true;

    const bool ok = kind == FileKind::Missing ? migrate(0) : checkSchema();
    if (!ok) {
        const QString message = m_error;
        db = QSqlDatabase();
        closeConnection();
        if (kind == FileKind::Missing && QFileInfo(m_filePath).size() == 0)
            QFile::remove(m_filePath);
        m_error = message;
    }
    return ok;
}

bool Database::openServer()
{
    closeConnection();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    if (!db.isValid()) {
        db = QSqlDatabase();
        closeConnection();
        m_error = QStringLiteral("缺少 PostgreSQL 数据库驱动，无法连接服务器。");
        return false;
    }
    db.setHostName(m_server.host);
    db.setPort(m_server.port);
    db.setDatabaseName(m_server.database);
    db.setUserName(m_server.user);
    // A server that does not answer, a dead link and a statement or lock that hangs all end
    // in a failure within seconds; an open transaction of a vanished PC holds no lock for long.
    db.setConnectOptions(
        QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                       "keepalives_count=3;tcp_user_timeout=%2;application_name=korvale;"
                       "options='-c statement_timeout=%3 -c lock_timeout=%4 "
                       "-c idle_in_transaction_session_timeout=%5 -c client_min_messages=error'")
            .arg(ServerConnectTimeoutSeconds)
            .arg(ServerSocketTimeoutMs)
            .arg(std::max(ServerStatementTimeoutMs, m_lockTimeout))
            .arg(m_lockTimeout)
            .arg(ServerStatementTimeoutMs * 2));
    if (!db.open()) {
        setServerError(db.lastError());
        db = QSqlDatabase();
        closeConnection();
        return false;
    }
    m_open = true;
    if (m_connectedHandler)
        m_connectedHandler();
    if (!inTransaction([this] { return prepareServerSchema(); })) {
        const QString message = m_error;
        db = QSqlDatabase();
        closeConnection();
        m_error = message;
        return false;
    }
    return true;
}

std::optional<Database::ServerLevels> Database::serverLevels(QSqlQuery &query)
{
    if (!exec(query, m_dialect.hasVersionTable()))
        return std::nullopt;
    if (!query.next()) {
        setError(query.lastError());
        return std::nullopt;
    }
    const bool present = query.value(0).toBool();
    query.finish();
    if (!present)
        return ServerLevels{};
    // A server made before the version reached was kept beside the version has no such
    // columns: they are read through the row as a whole, which reads null for them.
    if (!exec(query, QStringLiteral("SELECT max(b.banben), (%1), max(to_jsonb(b)->>'xieru') FROM banben b")
                         .arg(m_dialect.readVersion())))
        return std::nullopt;
    if (!query.next()) {
        setError(query.lastError());
        return std::nullopt;
    }
    ServerLevels levels;
    levels.compatible = query.value(0).toInt();
    levels.reached = std::max(levels.compatible, query.value(1).toInt());
    levels.lowestWriter = query.value(2).toString();
    query.finish();
    return levels;
}

bool Database::prepareServerSchema()
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    std::optional<ServerLevels> levels = serverLevels(query);
    if (!levels)
        return false;
    if (levels->reached < ServerSchemaVersion && levels->compatible <= ServerSchemaVersion) {
        // Two PCs starting together on a new or older server: the second waits here and
        // then finds the tables made.
        if (!exec(query, m_dialect.schemaLock()))
            return false;
        for (const QString &statement : m_dialect.versionTable()) {
            if (!exec(query, statement))
                return false;
        }
        levels = serverLevels(query);
        if (!levels)
            return false;
    }
    return checkServerVersion(query, *levels);
}

bool Database::checkServerVersion(QSqlQuery &query, const ServerLevels &levels)
{
    // Tables a newer program made in a way this one cannot use; those it only added to are
    // used as far as this program knows them.
    if (levels.compatible > ServerSchemaVersion) {
        refuse(serverNewerMessage());
        return false;
    }
    const int known = std::min(levels.reached, ServerSchemaVersion);
    if (known > 0 && !checkColumns(query, known))
        return false;
    if (known < ServerSchemaVersion && !runSteps(known, levels))
        return false;
    noteLowestWriter(known < ServerSchemaVersion ? raisedWriter(levels.lowestWriter) : levels.lowestWriter);
    return true;
}

QString Database::programVersion()
{
    return QStringLiteral(KORVALE_VERSION);
}

void Database::noteLowestWriter(const QString &lowest)
{
    const bool below = !lowest.isEmpty() &&
                       QVersionNumber::fromString(programVersion()) < QVersionNumber::fromString(lowest);
    m_lowestWriter = below ? lowest : QString();
}

QString Database::writeRefusedMessage() const
{
    return QStringLiteral(
               "本机程序版本 %1 低于服务器要求的最低版本 %2，不能修改服务器上的数据，请升级本机程序。")
        .arg(programVersion(), m_lowestWriter);
}

bool Database::migrate(int from)
{
    return inTransaction([this, from] { return runSteps(from, ServerLevels{}); });
}

bool Database::runSteps(int from, const ServerLevels &levels)
{
    QSqlQuery query(connection());
    const bool server = kind() == Kind::Server;
    const int target = targetVersion();
    for (int version = from + 1; version <= target; ++version) {
        const MigrationStep step = server ? serverSteps[version - 1] : migrationSteps[version - 1];
        for (const QString &statement : step(m_dialect)) {
            if (server && isLocalOnly(tableOf(statement)))
                continue;
            if (addsPresentColumn(*this, query, statement))
                continue;
            if (!exec(query, statement))
                return false;
        }
    }
    if (!server)
        return exec(query, m_dialect.writeVersion(target));
    // The version older programs compare with theirs is raised only by a step they cannot
    // live with, and so is the lowest program version allowed to write; neither is ever
    // lowered by an older step.
    return exec(
        query,
        QStringLiteral("INSERT INTO banben (id, banben, shiji, xieru) VALUES (1, ?, ?, ?) "
                       "ON CONFLICT (id) DO UPDATE SET banben = excluded.banben, "
                       "shiji = excluded.shiji, xieru = excluded.xieru"),
        {std::max(levels.compatible, ServerCompatibleVersion), target, raisedWriter(levels.lowestWriter)});
}

bool Database::checkColumns(QSqlQuery &query, int version)
{
    for (const auto &[table, columns] : requiredColumns(version, kind())) {
        if (kind() == Kind::Server && isLocalOnly(table))
            continue;
        const auto present = columnsOf(*this, query, table);
        if (!present)
            return false;
        for (const QString &column : columns) {
            if (!present->contains(column)) {
                refuse(kind() == Kind::File ? unusableMessage() : serverUnusableMessage());
                return false;
            }
        }
    }
    return true;
}

bool Database::inTransaction(const std::function<bool()> &work, Action action)
{
    // Opening the store on the way may run a transaction of its own.
    const Action previous = std::exchange(m_action, action);
    // Several store calls that make up one action (a first copy to a server) share the
    // transaction under way; the outermost call commits or rolls back.
    if (m_inTransaction) {
        const bool done = work();
        m_action = previous;
        return done;
    }
    const bool done = transaction() && mayWrite(action) && work() && commit();
    if (!done)
        rollback();
    m_action = previous;
    return done;
}

bool Database::mayWrite(Action action)
{
    // Known only once the transaction has begun: beginning it may connect again.
    if (m_lowestWriter.isEmpty() || action == Action::Record)
        return true;
    m_error = writeRefusedMessage();
    return false;
}

bool Database::exec(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    // Without values there is nothing to bind; the server cannot prepare a schema statement.
    if (values.isEmpty()) {
        if (query.exec(sql))
            return true;
        failed(query.lastError());
        return false;
    }
    // A statement run again (a row of a group) keeps its compiled form.
    if (query.lastQuery() != sql && !query.prepare(sql)) {
        failed(query.lastError());
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        // Qt binds a null QString as NULL; every text column holds the empty text instead.
        const QVariant &value = values.at(i);
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.bindValue(i, QStringLiteral(""));
        else
            query.bindValue(i, value);
    }
    if (!query.exec()) {
        failed(query.lastError());
        return false;
    }
    return true;
}

void Database::failed(const QSqlError &error)
{
    setError(error);
    // The server refuses every statement after a failure until the transaction ends; ending
    // it now also lets the caller's statements be freed on the server as they go.
    if (kind() == Kind::Server)
        rollback();
}

bool Database::execIfAny(const QString &statement, const QVariantList &values)
{
    if (statement.isEmpty())
        return true;
    QSqlQuery query(connection());
    return exec(query, statement, values);
}

bool Database::lockGroup(const QString &name)
{
    return execIfAny(m_dialect.groupLock(), {name});
}

bool Database::lockSchema()
{
    return execIfAny(m_dialect.schemaLock());
}

bool Database::notify(const QString &payload)
{
    return execIfAny(m_dialect.notify(), {payload});
}

void Database::releaseMemory()
{
    const QString statement = m_dialect.releaseMemory();
    if (statement.isEmpty() || !isOpen())
        return;
    // Nothing is lost when it fails.
    QSqlQuery query(connection());
    query.exec(statement);
}

bool Database::checkSchema()
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    auto refuse = [this](const QSqlError &error) {
        const int code = error.nativeErrorCode().toInt() & 0xff;
        if (error.type() == QSqlError::NoError || code == SqliteNotADatabase || code == SqliteCorrupt)
            Database::refuse(unusableMessage());
        else
            setError(error);
        return false;
    };

    // A damaged file is refused before anything is written into it.
    if (!query.exec(m_dialect.integrityCheck()) || !query.next())
        return refuse(query.lastError());
    if (query.value(0).toString() != QLatin1String("ok"))
        return refuse(QSqlError());

    if (!query.exec(m_dialect.readVersion()) || !query.next())
        return refuse(query.lastError());
    const int version = query.value(0).toInt();
    query.finish();
    if (version > SchemaVersion) {
        Database::refuse(newerMessage());
        return false;
    }
    if (!checkColumns(query, version))
        return false;

    if (version == SchemaVersion)
        return true;
    // Version 0 is a file made before the schema carried a version; its tables are
    // already those of version 1.
    return migrate(std::max(version, 1));
}

void Database::setBusyTimeout(int milliseconds)
{
    m_busyTimeout = milliseconds;
    if (kind() == Kind::File && isOpen()) {
        QSqlQuery query(connection());
        query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(milliseconds));
    }
}

bool Database::copyTo(const QString &path)
{
    if (!checkAvailable())
        return false;
    if (m_dialect.copyInto().isEmpty()) {
        m_error = QStringLiteral("服务器上的数据不能复制到文件。");
        return false;
    }
    QSqlQuery query(connection());
    return exec(query, m_dialect.copyInto(), {path});
}

bool Database::isOpen() const
{
    return m_open && !m_lost && QSqlDatabase::contains(m_connectionName) &&
           QSqlDatabase::database(m_connectionName, false).isOpen();
}

bool Database::checkAvailable()
{
    if (m_replacing) {
        m_busy = true;
        m_error = QStringLiteral("数据库被占用，请稍后再试。");
        return false;
    }
    if (!isOpen()) {
        if (!m_tried || m_refused || !open()) {
            if (!m_tried || m_refused || m_error.isEmpty())
                m_error = QStringLiteral("数据库不可用。");
            return false;
        }
    }
    m_error.clear();
    return true;
}

QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool Database::transaction()
{
    m_inTransaction = executeControl(m_dialect.begin());
    return m_inTransaction;
}

bool Database::commit()
{
    if (m_commitGate && !m_commitGate()) {
        m_error = QStringLiteral("服务器无响应。");
        return false;
    }
    // A file that failed to commit (busy) still holds its transaction until the rollback.
    if (!executeControl(QStringLiteral("COMMIT")))
        return false;
    m_inTransaction = false;
    return true;
}

bool Database::executeControl(const QString &statement)
{
    if (!checkAvailable())
        return false;
    QSqlQuery query(connection());
    if (!query.exec(statement)) {
        setError(query.lastError());
        return false;
    }
    return true;
}

void Database::rollback()
{
    if (!std::exchange(m_inTransaction, false) || !isOpen())
        return;
    // SQLite may already have rolled back by itself (disk full, I/O error); that
    // second refusal says nothing new and must not replace the first message.
    QSqlQuery query(connection());
    query.exec(QStringLiteral("ROLLBACK"));
}

void Database::setServerError(const QSqlError &error)
{
    const QString state = error.nativeErrorCode();
    QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    const QString verb = m_action == Action::Delete ? QStringLiteral("删除") : QStringLiteral("保存");
    // libpq gives no state when the connection broke or was never made; the connection is
    // then useless and the next command connects again.
    const bool connectionGone =
        state.isEmpty() || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"));
    if (connectionGone && m_open)
        m_lost = true;
    // Without a state only libpq's text tells why; it is English or, in a Chinese session,
    // Chinese, and never holds a value of ours.
    const QString lower = state.isEmpty() ? text.toLower() : QString();
    auto says = [&lower](std::initializer_list<const char16_t *> words) {
        return std::any_of(words.begin(), words.end(),
                           [&lower](const char16_t *word) { return lower.contains(QStringView(word)); });
    };
    const bool missing = says({u"does not exist", u"不存在"});
    if (state.startsWith(QLatin1String("28")) || says({u"authentication", u"password", u"pg_hba", u"认证"}) ||
        (missing && says({u"role", u"角色"}))) {
        m_error = QStringLiteral("服务器拒绝登录。") + passwordFileProblem();
    } else if (state == QLatin1String("57014") || says({u"timeout", u"timed out", u"超时"})) {
        m_error = QStringLiteral("服务器无响应。");
    } else if (state == QLatin1String("3D000") || (missing && says({u"database", u"数据库"}))) {
        m_error = QStringLiteral("服务器上没有这个数据库。");
    } else if (connectionGone) {
        m_error = QStringLiteral("无法连接服务器。");
    } else if (state == QLatin1String("55P03") || state == QLatin1String("40P01") ||
               state == QLatin1String("40001")) {
        m_error = QStringLiteral("数据库被占用，请稍后再试。");
    } else if (state == QLatin1String("53100")) {
        m_error = QStringLiteral("服务器磁盘已满，无法") + verb + QStringLiteral("。");
    } else if (state == QLatin1String("25006")) {
        m_error = QStringLiteral("服务器只读，无法") + verb + QStringLiteral("。");
    } else if (state.startsWith(QLatin1String("P0"))) {
        // Raised by a function of the school's own on the server: its words are the reason.
        // libpq's text: "ERROR:  what\n(state)"; the first line's message is enough.
        text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
        static const QRegularExpression severity(QStringLiteral("^[A-Z]+:\\s+"));
        text.remove(severity);
        m_error = QStringLiteral("数据库出错：") + text;
    } else {
        // The server's own texts are English: the operator reads Chinese, and the code
        // tells the person in charge of the server what happened.
        const QString code = state.isEmpty() ? QString() : QStringLiteral("（错误代码 %1）").arg(state);
        // 3F000: no schema this user may use, so nothing can be found or made.
        if (state == QLatin1String("42501") || state == QLatin1String("3F000"))
            m_error = QStringLiteral("服务器拒绝访问：本机所用的数据库用户没有所需的权限") + code +
                      QStringLiteral("。");
        else if (state.startsWith(QLatin1String("53")))
            m_error = QStringLiteral("服务器资源不足，无法") + verb + code + QStringLiteral("。");
        else if (state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23")))
            m_error = QStringLiteral("服务器拒绝了这些数据") + code + QStringLiteral("。");
        else if (state.startsWith(QLatin1String("42")))
            m_error = QStringLiteral("服务器上的表与本程序不符") + code + QStringLiteral("。");
        else
            m_error = QStringLiteral("服务器出错") + code + QStringLiteral("。");
    }
}

void Database::setError(const QSqlError &error)
{
    if (kind() == Kind::Server) {
        setServerError(error);
        return;
    }
    const int code = error.nativeErrorCode().toInt() & 0xff;
    const QString verb = m_action == Action::Delete ? QStringLiteral("删除") : QStringLiteral("保存");
    m_busy = code == SqliteBusy || code == SqliteLocked;
    switch (code) {
    case SqliteBusy:
    case SqliteLocked:
        m_error = QStringLiteral("数据库被占用，请稍后再试。");
        break;
    case SqliteReadOnly:
    case SqlitePermission: {
        // SQLite writes its journal beside the file: a folder that takes no new file stops
        // every change even when the file itself may be written.
        const QFileInfo file(m_filePath);
        const bool folder = error.nativeErrorCode().toInt() == SqliteReadOnlyDirectory ||
                            (file.isWritable() && !QFileInfo(file.absolutePath()).isWritable());
        m_error =
            (folder ? QStringLiteral("数据库所在文件夹只读，无法") : QStringLiteral("数据库文件只读，无法")) +
            verb + QStringLiteral("。");
        break;
    }
    case SqliteFull:
        m_error = QStringLiteral("磁盘已满，无法") + verb + QStringLiteral("。");
        break;
    case SqliteCantOpen:
        m_error = QStringLiteral("无法打开或创建数据库文件。");
        break;
    case SqliteCorrupt:
    case SqliteNotADatabase:
        m_error = QStringLiteral("数据库文件已损坏。");
        break;
    default: {
        const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
        m_error = QStringLiteral("数据库出错：") + text;
        break;
    }
    }
}

} // namespace Korvale
