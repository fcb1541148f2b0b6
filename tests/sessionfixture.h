#pragma once

#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "gridfill.h"
#include "groups/filegroups.h"
#include "groups/groupsession.h"
#include "latergroups.h"
#include "store/database.h"
#include "store/groupstore.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace Korvale::Test {

// A fresh store file, a grid and a session over them, the groups in the file.
struct SessionEnv
{
    QTemporaryDir dir;
    Database database{dir.filePath(Database::fileName())};
    GroupStore store{database};
    FileGroups groups{store};
    Timetable timetable;
    BellGrid &grid = timetable.grid();
    GroupSession session{timetable, groups};

    SessionEnv() { database.setBusyTimeout(50); }
};

// As SessionEnv, and a second session on the same grid whose commands are answered only
// when the test lets later answer them.
struct LaterEnv : SessionEnv
{
    LaterGroups later{groups};
    GroupSession lateSession{timetable, later};
};

// Null when the temporary folder or the store cannot be made.
template <typename Env = SessionEnv> std::unique_ptr<Env> openEnv()
{
    auto env = std::make_unique<Env>();
    if (!env->dir.isValid() || !env->database.open())
        return nullptr;
    return env;
}

} // namespace Korvale::Test
