#pragma once

#include "grid/bellgrid.h"
#include "grid/timetable.h"
#include "groups/groupsession.h"
#include "store/database.h"
#include "store/groupstore.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace Korvale::Test {

// A fresh store file, a grid and a session over them.
struct SessionEnv
{
    QTemporaryDir dir;
    Database database{dir.filePath(Database::fileName())};
    GroupStore store{database};
    Timetable timetable;
    BellGrid &grid = timetable.grid();
    GroupSession session{timetable, store};

    SessionEnv() { database.setBusyTimeout(50); }
};

// Null when the temporary folder or the store cannot be made.
template <typename Env = SessionEnv> std::unique_ptr<Env> openEnv()
{
    auto env = std::make_unique<Env>();
    if (!env->dir.isValid() || !env->database.open())
        return nullptr;
    return env;
}

// Rows with the given times ("08:00"); every period of a row is tag + its time.
inline void fillRows(BellGrid &grid, const QStringList &times, const QString &tag = QStringLiteral("第"))
{
    const int first = grid.rowCount();
    grid.appendRows(static_cast<int>(times.size()));
    for (int i = 0; i < times.size(); ++i) {
        const int r = first + i;
        grid.setHourText(r, times.at(i).left(2));
        grid.setMinuteText(r, times.at(i).right(2));
        for (int w = 0; w < BellGrid::Weekdays; ++w)
            grid.setPeriodText(7 * r + w, tag + times.at(i), BellGrid::Source::Program);
    }
}

} // namespace Korvale::Test
