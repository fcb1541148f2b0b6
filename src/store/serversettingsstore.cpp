/*
 * Reads and writes the single row id 1 of table fuwuqi in the local file, and keeps its machine
 * key tied to the machine and file it was made in. load() reads the row together with the key's
 * binding and compares that binding with identity() of the file's path. When the key is empty or
 * bound elsewhere, load() stores a fresh UUID with the current binding and reads the row again.
 * save() writes the settings, but sets the key and binding only when the stored key is empty. Both
 * recreate a missing row first, with ensureRow, inside their transaction.
 */
#include "serversettingsstore.h"

#include "database.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>
#include <sys/stat.h>

namespace Korvale {

namespace {

QString newMachineKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A file whose row was deleted by hand gets it back with its defaults.
const QString ensureRow =
    QStringLiteral("INSERT INTO fuwuqi (id) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM fuwuqi)");

} // namespace

ServerSettingsStore::ServerSettingsStore(Database &database) : m_database(database) {}

ServerSettingsStore::~ServerSettingsStore() = default;

QString ServerSettingsStore::errorString() const
{
    return m_database.errorString();
}

QString ServerSettingsStore::identity(const QString &path)
{
    // A file copied, or put in place by a restore, is a new inode; moving the folder on the
    // same disk keeps it, and SQLite writes a file in place.
    struct stat status
    {
    };
    const QByteArray file = QFile::encodeName(path);
    // When stat fails, the inode part is empty and the identity is just the machine id followed by
    // a slash.
    const QString inode = ::stat(file.constData(), &status) == 0
                              ? QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino)
                              : QString();
    return QString::fromLatin1(QSysInfo::machineUniqueId()) + QLatin1Char('/') + inode;
}

std::optional<ServerConfig> ServerSettingsStore::load()
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    // The binding is not part of ServerConfig, so read() hands it out through this variable.
    QString boundTo;
    auto read = [this, &boundTo]() -> std::optional<ServerConfig> {
        QSqlQuery query(m_database.connection());
        query.setForwardOnly(true);
        if (!m_database.exec(query,
                             QStringLiteral("SELECT qiyong, zhuji, duankou, shujuku, yonghu, didian, jiqi, "
                                            "jiqi_bangding FROM fuwuqi WHERE id = 1")))
            return std::nullopt;
        ServerConfig config;
        // Without a row, the defaults come back without an error: disabled, port 5432 and an empty
        // key. The empty key then leads to a new one below.
        if (query.next()) {
            config.enabled = query.value(0).toInt() != 0;
            config.host = query.value(1).toString();
            config.port = query.value(2).toInt();
            config.database = query.value(3).toString();
            config.user = query.value(4).toString();
            config.place = query.value(5).toString();
            config.machine = query.value(6).toString();
            boundTo = query.value(7).toString();
        } else if (query.lastError().type() != QSqlError::NoError) {
            m_database.setError(query.lastError());
            return std::nullopt;
        }
        return config;
    };

    std::optional<ServerConfig> config = read();
    const QString here = identity(m_database.filePath());
    // Example: a key bound to machine M and inode 7 is kept only while identity() still gives M
    // and 7. A copy of the folder beside the first gets a new inode, so its key is replaced.
    if (!config || (!config->machine.isEmpty() && boundTo == here))
        return config;
    const QString key = newMachineKey();
    const bool stored = m_database.inTransaction([&] {
        QSqlQuery query(m_database.connection());
        return m_database.exec(query, ensureRow) &&
               m_database.exec(query,
                               QStringLiteral("UPDATE fuwuqi SET jiqi = ?, jiqi_bangding = ? WHERE id = 1"),
                               {key, here});
    });
    // A file that takes no writes can still say that this PC uses no server; a PC that
    // uses one cannot go without its own key.
    if (!stored) {
        // config cannot be nullopt here, because a failed read already returned above.
        if (config->enabled)
            return std::nullopt;
        config->machine.clear();
        return config;
    }
    // Read again, so that the caller gets the key just stored; this read can itself fail and give
    // nullopt.
    return read();
}

bool ServerSettingsStore::save(const ServerConfig &config)
{
    // A key and binding are made on every call but only used by the CASE when the stored key is
    // empty. In that CASE, jiqi = '' reads the row's value from before this UPDATE, so both
    // columns follow the same test.
    const QVariantList values{config.enabled ? 1 : 0,
                              config.host,
                              config.port,
                              config.database,
                              config.user,
                              config.place,
                              newMachineKey(),
                              identity(m_database.filePath())};
    return m_database.inTransaction([&] {
        QSqlQuery query(m_database.connection());
        return m_database.exec(query, ensureRow) &&
               m_database.exec(
                   query,
                   QStringLiteral("UPDATE fuwuqi SET qiyong = ?, zhuji = ?, duankou = ?, shujuku = ?, "
                                  "yonghu = ?, didian = ?, jiqi = CASE WHEN jiqi = '' THEN ? ELSE jiqi END, "
                                  "jiqi_bangding = CASE WHEN jiqi = '' THEN ? ELSE jiqi_bangding END "
                                  "WHERE id = 1"),
                   values);
    });
}

} // namespace Korvale
