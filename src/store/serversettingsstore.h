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

    // The stored row. The machine key is bound to this machine (its machine-id) and to this
    // very file (device and inode): a key found empty, or bound to another machine or file
    // (a folder copied to another PC or beside the first, a restored backup), is replaced by
    // a new one, since that file is now another PC. nullopt when the store fails, or when
    // the key cannot be stored for a PC that uses a server.
    std::optional<ServerConfig> load();
    // Stores everything but the machine key, which stays as load() made it (or is made
    // now). One transaction.
    bool save(const ServerConfig &config);
    QString errorString() const;

    // What the machine key of the file at path is bound to.
    static QString identity(const QString &path);

private:
    Database &m_database;
};

} // namespace Korvale
