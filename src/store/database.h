#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace Korvale {

// The store file lzvt.mdb: an SQLite database reached through Qt SQL.
// open() creates the file with its five tables and the one settings record when it
// is missing, migrates an older schema (PRAGMA user_version), and refuses, without
// touching it, a file that is not a usable database.
class Database final
{
    Q_DISABLE_COPY_MOVE(Database)

public:
    static constexpr int SchemaVersion = 1;
    // How long a statement waits for a file another program has locked.
    static constexpr int DefaultBusyTimeout = 2000;
    static QString fileName() { return QStringLiteral("lzvt.mdb"); }

    explicit Database(const QString &filePath);
    ~Database();

    bool open();
    bool isOpen() const;
    // Takes effect at the next open().
    void setBusyTimeout(int milliseconds) { m_busyTimeout = milliseconds; }
    // For the stores: clears the error, or sets "数据库不可用。" and returns false.
    bool checkAvailable();
    QString filePath() const { return m_filePath; }
    // A short Chinese message for the operator; empty after a success.
    QString errorString() const { return m_error; }
    QSqlDatabase connection() const;

    // One transaction per operator action; rollback() on any failure.
    bool transaction();
    bool commit();
    void rollback();

    // Records the failure of a statement as a Chinese message (locked, read-only, full...).
    void setError(const class QSqlError &error);
    void setError(const QString &message) { m_error = message; }
    void clearError() { m_error.clear(); }

private:
    bool executeControl(const QString &statement);
    // Runs the statements in one transaction: all of them or none.
    bool executeAtomically(const QStringList &statements);

    QString m_filePath;
    QString m_connectionName;
    QString m_error;
    int m_busyTimeout = DefaultBusyTimeout;
    bool m_open = false;

    bool createSchema();
    bool checkSchema();
    void closeConnection();
};

} // namespace Korvale
