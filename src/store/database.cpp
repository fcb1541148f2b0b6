#include "database.h"

#include "calendar/calendarstore.h"
#include "rowrecord.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <iterator>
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

// The sixteen content fields as columns; every text column takes the empty text, never NULL.
QString contentColumns()
{
    QStringList columns;
    for (const QString &field : RowRecord::fieldNames()) {
        if (field == QLatin1String("shijianshu"))
            columns << QStringLiteral("shijianshu REAL NOT NULL DEFAULT 0");
        else
            columns << field + QStringLiteral(" TEXT NOT NULL DEFAULT ''");
    }
    return columns.join(QStringLiteral(", "));
}

// Version 1: the five tables of the program and its one settings record.
QStringList originalTables()
{
    const QString content = contentColumns();
    return {
        // The flags may hold NULL, which reads false.
        QStringLiteral("CREATE TABLE sz (qd INTEGER DEFAULT 0, dkyn INTEGER DEFAULT 0, ld INTEGER DEFAULT 0, "
                       "ks INTEGER DEFAULT 0, dkzu TEXT DEFAULT '')"),
        QStringLiteral("CREATE TABLE lingshengzu (id INTEGER PRIMARY KEY, lingshengzu TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE baocun (id INTEGER PRIMARY KEY, lingshengzu TEXT NOT NULL, ") + content +
            QLatin1Char(')'),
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
QStringList bellRecordTable()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS jilu (id INTEGER PRIMARY KEY, riqi TEXT NOT NULL, shijian "
                       "TEXT NOT NULL, "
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
using MigrationStep = QStringList (*)();
// Version 3: the school calendar (see CalendarStore).
QStringList calendarTables()
{
    return CalendarStore::schemaStatements();
}

// Version 4: several bell PCs on one shared store. fuwuqi keeps this PC's way to the
// server, its place name and its machine key (never a password); fuben keeps the copy of
// the group last loaded or saved, against which this PC judges unsaved changes while the
// groups live on the server. A record carries its place, and once it is meant for the
// server a key (machine key and local id) that makes a second delivery store nothing.
QStringList sharedStoreTables()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS fuwuqi (id INTEGER PRIMARY KEY CHECK (id = 1), "
                       "qiyong INTEGER NOT NULL DEFAULT 0, zhuji TEXT NOT NULL DEFAULT '', "
                       "duankou INTEGER NOT NULL DEFAULT 5432, shujuku TEXT NOT NULL DEFAULT '', "
                       "yonghu TEXT NOT NULL DEFAULT '', didian TEXT NOT NULL DEFAULT '', "
                       "jiqi TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("INSERT INTO fuwuqi (id) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM fuwuqi)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS fuben (id INTEGER PRIMARY KEY, lingshengzu TEXT NOT NULL, ") +
            contentColumns() + QLatin1Char(')'),
        QStringLiteral("ALTER TABLE jilu ADD COLUMN didian TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE jilu ADD COLUMN biaoshi TEXT"),
        QStringLiteral("ALTER TABLE jilu ADD COLUMN songda INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS jilu_biaoshi ON jilu (biaoshi)"),
    };
}

constexpr MigrationStep migrationSteps[] = {&originalTables, &bellRecordTable, &calendarTables,
                                            &sharedStoreTables};
static_assert(std::size(migrationSteps) == Database::SchemaVersion);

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

// The same for a file that claims a version: the tables later steps added must be there too.
QList<QPair<QString, QStringList>> requiredColumns(int version)
{
    QList<QPair<QString, QStringList>> tables = requiredColumns();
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
    return tables;
}

// A file whose version was set back may hold a column a step adds; SQLite cannot say
// "ADD COLUMN IF NOT EXISTS", so such a step is skipped here.
bool addsPresentColumn(QSqlQuery &query, const QString &statement)
{
    static const QRegularExpression addColumn(QStringLiteral("^ALTER TABLE (\\w+) ADD COLUMN (\\w+) "));
    const QRegularExpressionMatch match = addColumn.match(statement);
    // The table names are our own constants, never a value from outside.
    if (!match.hasMatch() || !query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(match.captured(1))))
        return false;
    bool present = false;
    while (query.next())
        present = present || query.value(1).toString().compare(match.captured(2), Qt::CaseInsensitive) == 0;
    query.finish();
    return present;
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

Database::Database(const QString &filePath) : m_filePath(filePath), m_connectionName(nextConnectionName()) {}

Database::~Database()
{
    closeConnection();
}

void Database::closeConnection()
{
    m_open = false;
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
    if (m_open)
        return true;
    if (m_refused)
        return false;
    m_tried = true;
    m_error.clear();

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

bool Database::migrate(int from)
{
    return inTransaction([this, from] {
        QSqlQuery query(connection());
        for (int version = from + 1; version <= SchemaVersion; ++version) {
            for (const QString &statement : migrationSteps[version - 1]()) {
                if (addsPresentColumn(query, statement))
                    continue;
                if (!exec(query, statement))
                    return false;
            }
        }
        return exec(query, QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion));
    });
}

bool Database::inTransaction(const std::function<bool()> &work, Action action)
{
    // Opening the file on the way may run a transaction of its own.
    const Action previous = std::exchange(m_action, action);
    const bool done = transaction() && work() && commit();
    if (!done)
        rollback();
    m_action = previous;
    return done;
}

bool Database::exec(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    // A statement run again (a row of a group) keeps its compiled form.
    if (query.lastQuery() != sql && !query.prepare(sql)) {
        setError(query.lastError());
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
        setError(query.lastError());
        return false;
    }
    return true;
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
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next())
        return refuse(query.lastError());
    if (query.value(0).toString() != QLatin1String("ok"))
        return refuse(QSqlError());

    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return refuse(query.lastError());
    const int version = query.value(0).toInt();
    if (version > SchemaVersion) {
        Database::refuse(newerMessage());
        return false;
    }

    for (const auto &[table, columns] : requiredColumns(version)) {
        // The table names are our own constants, never a value from outside.
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            return refuse(query.lastError());
        QSet<QString> present;
        while (query.next())
            present.insert(query.value(1).toString().toLower());
        for (const QString &column : columns) {
            if (!present.contains(column))
                return refuse(QSqlError());
        }
    }
    query.finish();

    if (version == SchemaVersion)
        return true;
    // Version 0 is a file made before the schema carried a version; its tables are
    // already those of version 1.
    return migrate(std::max(version, 1));
}

bool Database::copyTo(const QString &path)
{
    if (!checkAvailable())
        return false;
    QSqlQuery query(connection());
    return exec(query, QStringLiteral("VACUUM INTO ?"), {path});
}

bool Database::isOpen() const
{
    return m_open && QSqlDatabase::contains(m_connectionName) &&
           QSqlDatabase::database(m_connectionName, false).isOpen();
}

bool Database::checkAvailable()
{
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
    // IMMEDIATE takes the write lock at once, so a busy file is waited for here and a
    // transaction never fails half-way for want of the lock.
    return executeControl(QStringLiteral("BEGIN IMMEDIATE"));
}

bool Database::commit()
{
    return executeControl(QStringLiteral("COMMIT"));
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
    if (!isOpen())
        return;
    // SQLite may already have rolled back by itself (disk full, I/O error); that
    // second refusal says nothing new and must not replace the first message.
    QSqlQuery query(connection());
    query.exec(QStringLiteral("ROLLBACK"));
}

void Database::setError(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    const QString verb = m_action == Action::Delete ? QStringLiteral("删除") : QStringLiteral("保存");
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
