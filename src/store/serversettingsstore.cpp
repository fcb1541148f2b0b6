#include "serversettingsstore.h"

#include "database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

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

std::optional<ServerConfig> ServerSettingsStore::load()
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    auto read = [this]() -> std::optional<ServerConfig> {
        QSqlQuery query(m_database.connection());
        query.setForwardOnly(true);
        if (!m_database.exec(query,
                             QStringLiteral("SELECT qiyong, zhuji, duankou, shujuku, yonghu, didian, jiqi "
                                            "FROM fuwuqi WHERE id = 1")))
            return std::nullopt;
        ServerConfig config;
        if (query.next()) {
            config.enabled = query.value(0).toInt() != 0;
            config.host = query.value(1).toString();
            config.port = query.value(2).toInt();
            config.database = query.value(3).toString();
            config.user = query.value(4).toString();
            config.place = query.value(5).toString();
            config.machine = query.value(6).toString();
        } else if (query.lastError().type() != QSqlError::NoError) {
            m_database.setError(query.lastError());
            return std::nullopt;
        }
        return config;
    };

    std::optional<ServerConfig> config = read();
    if (!config || !config->machine.isEmpty())
        return config;
    // The key is made once, the first time anyone asks, so that every record this PC ever
    // delivers carries the same one.
    const QString key = newMachineKey();
    const bool stored = m_database.inTransaction([&] {
        QSqlQuery query(m_database.connection());
        return m_database.exec(query, ensureRow) &&
               m_database.exec(query, QStringLiteral("UPDATE fuwuqi SET jiqi = ? WHERE id = 1 AND jiqi = ''"),
                               {key});
    });
    // A file that takes no writes can still say that this PC uses no server; a PC that
    // uses one cannot go without its key.
    if (!stored)
        return config->enabled ? std::nullopt : config;
    return read();
}

bool ServerSettingsStore::save(const ServerConfig &config)
{
    const QVariantList values{config.enabled ? 1 : 0, config.host, config.port,
                              config.database,        config.user, config.place,
                              newMachineKey()};
    return m_database.inTransaction([&] {
        QSqlQuery query(m_database.connection());
        return m_database.exec(query, ensureRow) &&
               m_database.exec(
                   query,
                   QStringLiteral("UPDATE fuwuqi SET qiyong = ?, zhuji = ?, duankou = ?, shujuku = ?, "
                                  "yonghu = ?, didian = ?, "
                                  "jiqi = CASE WHEN jiqi = '' THEN ? ELSE jiqi END WHERE id = 1"),
                   values);
    });
}

} // namespace Korvale
