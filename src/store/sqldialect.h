#pragma once

#include <QString>
#include <QStringList>

namespace Korvale {

// The one place where the SQL of the store file (SQLite) and of the shared server
// (PostgreSQL) differ. A statement the dialect gives as empty has nothing to do on that
// kind of store; Database skips it, so callers never ask which kind they have.
class SqlDialect final
{
public:
    enum class Kind { File, Server };

    explicit SqlDialect(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }

    // Column types for the schema's statements.
    QString autoKey() const;
    QString doubleType() const;

    // Opens a transaction that already holds the right to write.
    QString begin() const;

    // The schema version: what must exist before it can be read, the read (one value), and
    // the write of the present version.
    QStringList versionTable() const;
    // One value: whether the version table is there (without creating anything).
    QString hasVersionTable() const;
    // One value: the schema version the store has reached.
    QString readVersion() const;
    QString writeVersion(int version) const;
    // Held until the transaction ends, so that two PCs creating the tables take turns.
    QString schemaLock() const;
    // The names of a table's columns, one per row; binds the table's name.
    QString columnNames() const;
    // One value, "ok" for a sound store.
    QString integrityCheck() const;

    // Inside a transaction: waits for the other saves of the group whose name it binds.
    QString groupLock() const;
    // Inside a transaction: tells the other PCs on commit; binds the payload.
    QString notify() const;

    // One statement that inserts into table a row for each element of a JSON array of arrays,
    // in the array's order (so the keys keep it): firstColumn takes the first bound value, the
    // columns the elements of each inner array, bound as JSON text second; numbers are the
    // columns that hold numbers. Empty where one insert per row costs nothing more.
    QString insertJsonRows(const QString &table, const QString &firstColumn, const QStringList &columns,
                           const QStringList &numbers) const;

    // The key of a table without one of its own, in the order of adding.
    QString rowKey() const;
    // The columns that order the bell record by time: a file holds one PC's records in the order
    // they were written, a server several PCs' in the order they were delivered, which after an
    // outage is not the order they happened in.
    QStringList recordOrder() const;
    // Gives back cache memory after a large read.
    QString releaseMemory() const;
    // A consistent copy of the whole store into the file it binds.
    QString copyInto() const;

    // The notification channel the server's PCs listen on.
    static QString channel() { return QStringLiteral("korvale"); }

private:
    Kind m_kind = Kind::File;
};

} // namespace Korvale
