#pragma once

#include "serverconfig.h"

#include <QString>
#include <optional>

namespace Korvale {

class Database;

// The row of table fuwuqi in the local file: whether this PC uses a server, how it reaches
// it, its place name and its machine key.
class ServerSettingsStore final
{
    Q_DISABLE_COPY_MOVE(ServerSettingsStore)

public:
    explicit ServerSettingsStore(Database &database);
    ~ServerSettingsStore();

    // The stored row; a machine key is made and stored the first time it is found empty,
    // and never changes after. nullopt when the store fails, or when the key cannot be
    // stored for a PC that uses a server.
    std::optional<ServerConfig> load();
    // Stores everything but the machine key, which stays as load() made it (or is made
    // now). One transaction.
    bool save(const ServerConfig &config);
    QString errorString() const;

private:
    Database &m_database;
};

} // namespace Korvale
