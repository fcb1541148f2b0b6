#include "database.h"

#include "schemamigration.h"
#include "storetransaction.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVersionNumber>
#include <algorithm>
#include <atomic>

namespace Korvale {

namespace {

QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("korvale-store-%1").arg(counter.fetch_add(1));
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

QString savepointName(int depth)
{
    return QStringLiteral("korvale_%1").arg(depth);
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
    // A transaction under way ends with its connection.
    m_depth = 0;
    m_aborted = false;
    ++m_connectionNumber;
    m_lowestWriter.clear();
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

void Database::refuse(const StoreError &error)
{
    m_refused = true;
    m_error = error;
}

bool Database::open()
{
    if (isOpen())
        return true;
    if (m_refused)
        return false;
    m_tried = true;
    m_replacing = false;
    m_error = {};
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
        refuse(StoreError(StoreError::Kind::FileUnusable));
        return false;
    }
    if (kind == FileKind::Unreadable) {
        m_error = StoreError(StoreError::Kind::FileUnreadable);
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

    SchemaMigration migration(*this);
    const bool ok = kind == FileKind::Missing ? migration.createFile() : migration.upgradeFile();
    if (!ok) {
        const StoreError error = m_error;
        db = QSqlDatabase();
        closeConnection();
        if (kind == FileKind::Missing && QFileInfo(m_filePath).size() == 0)
            QFile::remove(m_filePath);
        m_error = error;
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
        m_error = StoreError(StoreError::Kind::NoDriver);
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
        setError(db.lastError());
        db = QSqlDatabase();
        closeConnection();
        return false;
    }
    m_open = true;
    if (m_connectedHandler)
        m_connectedHandler();
    if (!SchemaMigration(*this).prepareServer()) {
        const StoreError error = m_error;
        db = QSqlDatabase();
        closeConnection();
        m_error = error;
        return false;
    }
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

StoreError Database::writeRefused() const
{
    return StoreError(StoreError::Kind::WriteRefused, m_action, {programVersion(), m_lowestWriter});
}

bool Database::inTransaction(const std::function<bool()> &work, Action action)
{
    StoreTransaction transaction(*this, action);
    return transaction.isActive() && work() && transaction.commit();
}

bool Database::mayWrite(Action action)
{
    if (m_lowestWriter.isEmpty() || action == Action::Record)
        return true;
    m_error = writeRefused();
    return false;
}

bool Database::exec(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    // After a failure in the transaction only its rollback may run; the first failure
    // stays the one reported.
    if (m_aborted)
        return false;
    auto failed = [this](const QSqlError &error) {
        setError(error);
        // The server refuses every statement after a failure until the transaction ends;
        // the file ends the scope's work the same way, so that neither goes on half done.
        if (m_depth > 0)
            m_aborted = true;
        return false;
    };
    // Without values there is nothing to bind; the server cannot prepare a schema statement.
    if (values.isEmpty())
        return query.exec(sql) || failed(query.lastError());
    // A statement run again (a row of a group) keeps its compiled form.
    if (query.lastQuery() != sql && !query.prepare(sql))
        return failed(query.lastError());
    for (int i = 0; i < values.size(); ++i) {
        // Qt binds a null QString as NULL; every text column holds the empty text instead.
        const QVariant &value = values.at(i);
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.bindValue(i, QStringLiteral(""));
        else
            query.bindValue(i, value);
    }
    return query.exec() || failed(query.lastError());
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
        m_error = StoreError(StoreError::Kind::NoCopyFromServer);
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
        m_error = StoreError(StoreError::Kind::Busy);
        return false;
    }
    if (!isOpen()) {
        // A transaction under way ended with its connection: its work is not carried on
        // outside it, on a connection made again.
        if (m_depth > 0) {
            if (m_error.isNone())
                m_error = lostConnection();
            return false;
        }
        if (!m_tried || m_refused || !open()) {
            if (!m_tried || m_refused || m_error.isNone())
                m_error = StoreError(StoreError::Kind::Unavailable);
            return false;
        }
    }
    m_error = {};
    return true;
}

QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

StoreError Database::lostConnection() const
{
    return StoreError(
        kind() == Kind::Server ? StoreError::Kind::CannotConnect : StoreError::Kind::Unavailable, m_action);
}

bool Database::begin()
{
    m_aborted = false;
    return checkAvailable() && executeControl(m_dialect.begin());
}

bool Database::commit()
{
    if (m_commitGate && !m_commitGate()) {
        m_error = StoreError(StoreError::Kind::NoResponse, m_action);
        return false;
    }
    // Never on a connection made again on the way: that one holds nothing to commit.
    if (!isOpen()) {
        if (m_error.isNone())
            m_error = lostConnection();
        return false;
    }
    // A file that failed to commit (busy) still holds its transaction until the rollback.
    return executeControl(QStringLiteral("COMMIT"));
}

void Database::rollback()
{
    m_aborted = false;
    if (!isOpen())
        return;
    // SQLite may already have rolled back by itself (disk full, I/O error); that
    // second refusal says nothing new and must not replace the first message.
    QSqlQuery query(connection());
    query.exec(QStringLiteral("ROLLBACK"));
}

bool Database::beginSavepoint()
{
    return isOpen() && executeControl(QStringLiteral("SAVEPOINT ") + savepointName(m_depth + 1));
}

bool Database::releaseSavepoint()
{
    return executeControl(QStringLiteral("RELEASE SAVEPOINT ") + savepointName(m_depth));
}

void Database::rollbackSavepoint()
{
    m_aborted = false;
    if (!isOpen())
        return;
    const QString name = savepointName(m_depth);
    QSqlQuery query(connection());
    // Undoes the scope's work and ends its failure; the enclosing transaction goes on. When
    // even that fails, the enclosing scope can only be rolled back too.
    if (!query.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name) ||
        !query.exec(QStringLiteral("RELEASE SAVEPOINT ") + name))
        m_aborted = true;
}

bool Database::executeControl(const QString &statement)
{
    QSqlQuery query(connection());
    if (query.exec(statement))
        return true;
    setError(query.lastError());
    return false;
}

void Database::setError(const QSqlError &error)
{
    if (kind() == Kind::File) {
        m_error = StoreError::fromFile(error, m_filePath, m_action);
        m_busy = m_error.kind == StoreError::Kind::Busy;
        return;
    }
    bool connectionGone = false;
    m_error = StoreError::fromServer(error, m_action, &connectionGone);
    // The connection is useless: the next command connects again.
    if (connectionGone && m_open)
        m_lost = true;
}

} // namespace Korvale
