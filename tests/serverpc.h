#pragma once

#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "groups/groupcopy.h"
#include "groups/groupsession.h"
#include "groups/groupwatch.h"
#include "groups/linkgroups.h"
#include "groups/sharedgroups.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/serverlink.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace Korvale::Test {

// One bell PC on the server without a window: its own file, its link, its grid and session,
// and the notifications of the link followed as the program follows them.
struct ServerPc
{
    explicit ServerPc(const ServerConfig &server) : link(server) {}

    QTemporaryDir dir;
    Database database{dir.filePath(Database::fileName())};
    GroupStore store{database};
    GroupCopy copy{database};
    ServerLink link;
    LinkGroups linked{link};
    SharedGroups groups{linked, store, copy};
    Timetable timetable;
    BellGrid &grid = timetable.grid();
    GroupSession session{timetable, groups};
    GroupWatch watch{session};
};

// The server process that answers the link; 0 when it does not say within wait ms.
inline int backendOf(ServerLink &link, int wait)
{
    // Shared with the answer, which may come after a wait that gave up.
    auto pid = std::make_shared<int>(0);
    link.run(
        [](Database &database) {
            QSqlQuery query(database.connection());
            return query.exec(QStringLiteral("SELECT pg_backend_pid()")) && query.next() ? query.value(0)
                                                                                         : QVariant();
        },
        &link, [pid](const QVariant &value, const QString &) { *pid = value.toInt(); });
    return QTest::qWaitFor([pid] { return *pid != 0; }, wait) ? *pid : 0;
}

} // namespace Korvale::Test
