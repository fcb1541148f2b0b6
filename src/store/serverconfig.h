#pragma once

#include <QString>

namespace Korvale {

// This PC's way to a shared store on a PostgreSQL server: the one row of table fuwuqi in
// the local file. No password: libpq's own password file, service file and PGSSLMODE do that.
struct ServerConfig
{
    bool enabled = false; // qiyong
    QString host;         // zhuji: a host name, or a Unix-socket folder
    int port = 5432;      // duankou
    QString database;     // shujuku
    QString user;         // yonghu
    QString place;        // didian: this PC's place name, e.g. 教学楼A
    QString machine;      // jiqi: a key made once per PC, for record delivery keys

    bool operator==(const ServerConfig &) const = default;
};

} // namespace Korvale
