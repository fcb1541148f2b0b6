#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

class QSqlQuery;

namespace Korvale {

// The store file lzvt.mdb: an SQLite database reached through Qt SQL.
// open() creates the file when it is missing and brings an older one up to SchemaVersion
// (PRAGMA user_version), in both cases by running the migration steps in one
// transaction; it refuses, without touching it, a file that is not a usable database.
class Database final
{
    Q_DISABLE_COPY_MOVE(Database)

public:
    // The highest migration step; see migrationSteps() in database.cpp.
    static constexpr int SchemaVersion = 4;
    // How long a statement waits for a file another program has locked.
    static constexpr int DefaultBusyTimeout = 2000;
    static QString fileName() { return QStringLiteral("lzvt.mdb"); }

    explicit Database(const QString &filePath);
    ~Database();

    // A file that could not be opened for a passing reason (locked, its folder missing, read
    // only) is tried again by the next checkAvailable(); one that is not ours, is damaged or
    // comes from a newer program stays refused.
    bool open();
    bool isOpen() const;
    // Lets go of the file, so that it can be replaced; open() takes it up again.
    // A file put in its place may be another: a refusal of the old one no longer holds.
    void close()
    {
        closeConnection();
        m_refused = false;
    }
    // A consistent copy of the whole file at path (which must not exist), taken while
    // the program goes on using the store.
    bool copyTo(const QString &path);
    bool isRefused() const { return m_refused; }
    // Takes effect at the next open().
    void setBusyTimeout(int milliseconds) { m_busyTimeout = milliseconds; }
    // For the stores: opens the file again when that may now succeed; then clears the error,
    // or keeps why it is unavailable ("数据库不可用。" for a refused file) and returns false.
    bool checkAvailable();
    QString filePath() const { return m_filePath; }
    // A short Chinese message for the operator; empty after a success.
    QString errorString() const { return m_error; }
    QSqlDatabase connection() const;

    // What an operator action does to the file, as its failure messages say it.
    enum class Action { Save, Delete };

    // One transaction per operator action: BEGIN IMMEDIATE, then work; committed when work
    // returns true, rolled back otherwise (errorString() keeps the first failure).
    bool inTransaction(const std::function<bool()> &work, Action action = Action::Save);
    // Prepares sql on query (unless query holds it already), binds values in order and
    // executes; a failure is recorded in errorString(). query must be on connection().
    bool exec(QSqlQuery &query, const QString &sql, const QVariantList &values = {});

    // Records the failure of a statement as a Chinese message (locked, read-only, full...).
    void setError(const class QSqlError &error);
    void setError(const QString &message) { m_error = message; }
    void clearError() { m_error.clear(); }

private:
    bool transaction();
    bool commit();
    void rollback();
    bool executeControl(const QString &statement);
    // Runs the migration steps after version from, and records SchemaVersion, all in one
    // transaction.
    bool migrate(int from);

    QString m_filePath;
    QString m_connectionName;
    QString m_error;
    int m_busyTimeout = DefaultBusyTimeout;
    Action m_action = Action::Save;
    bool m_open = false;
    bool m_refused = false;
    // Only a file the program has set out to open is tried again.
    bool m_tried = false;

    bool checkSchema();
    void refuse(const QString &message);
    void closeConnection();
};

} // namespace Korvale
