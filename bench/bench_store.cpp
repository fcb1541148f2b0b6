// Saving and loading a group of 4681 rows, each beside a floor measured in the same run:
// the same rows inserted by a bare prepared statement in one transaction, and a bare
// select of the same rows.

#include "grid/bellgrid.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/rowrecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Korvale;

namespace {

constexpr int Runs = 15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double msSince(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void fillGrid(BellGrid &grid)
{
    grid.appendRows(BellGrid::MaxRows);
    for (int r = 0; r < grid.rowCount(); ++r) {
        // Times out of order, as a timetable typed in by hand may be.
        const int minutes = (r * 37) % 1440;
        grid.setHourText(r, QStringLiteral("%1").arg(minutes / 60, 2, 10, QLatin1Char('0')));
        grid.setMinuteText(r, QStringLiteral("%1").arg(minutes % 60, 2, 10, QLatin1Char('0')));
        for (int w = 0; w < BellGrid::Weekdays; ++w) {
            const int k = r * BellGrid::Weekdays + w;
            grid.setPeriodText(k, QStringLiteral("第%1节").arg(r % 9 + 1), BellGrid::Source::Program);
            grid.setSoundText(k, w % 2 ? QStringLiteral("上课") : QStringLiteral("下课"),
                              BellGrid::Source::Program);
        }
    }
}

bool exec(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

QString columns()
{
    return RowRecord::fieldNames().join(QStringLiteral(", "));
}

// The floor of saving: the same 4681 rows, values made beforehand, one prepared insert.
double bareInsert(Database &db, const std::vector<QVariantList> &rows)
{
    QSqlQuery query(db.connection());
    exec(query, QStringLiteral("DELETE FROM baocun WHERE lingshengzu = 'floor'"));
    QElapsedTimer timer;
    timer.start();
    exec(query, QStringLiteral("BEGIN IMMEDIATE"));
    query.prepare(QStringLiteral("INSERT INTO baocun (lingshengzu, ") + columns() +
                  QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariantList &row : rows) {
        for (int i = 0; i < row.size(); ++i)
            query.bindValue(i, row.at(i));
        if (!query.exec())
            std::fprintf(stderr, "insert: %s\n", qPrintable(query.lastError().text()));
    }
    exec(query, QStringLiteral("COMMIT"));
    return msSince(timer);
}

// The floor of loading: the same select, every value taken out once.
double bareSelect(Database &db, const QString &name, qsizetype &checksum)
{
    QElapsedTimer timer;
    timer.start();
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + columns() +
                  QStringLiteral(" FROM baocun WHERE lingshengzu = ? ORDER BY shijianshu, id"));
    query.bindValue(0, name);
    query.exec();
    while (query.next()) {
        checksum += static_cast<qsizetype>(query.value(1).toDouble());
        for (int i = 0; i < 16; ++i) {
            if (i != 1)
                checksum += query.value(i).toString().size();
        }
    }
    return msSince(timer);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Database db(dir.filePath(Database::fileName()));
    if (!db.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.errorString()));
        return 1;
    }
    GroupStore groups(db);
    BellGrid grid;
    fillGrid(grid);

    std::vector<QVariantList> rows;
    for (int r = 0; r < grid.rowCount(); ++r) {
        const RowRecord record = RowRecord::fromGrid(grid, r);
        QVariantList row{QStringLiteral("floor"), record.time, record.timeValue};
        for (const QString &text : record.periods)
            row << text;
        for (const QString &text : record.sounds)
            row << text;
        rows.push_back(row);
    }

    std::vector<double> insertFloor, save, selectFloor, load;
    qsizetype checksum = 0;
    for (int run = 0; run < Runs; ++run) {
        insertFloor.push_back(bareInsert(db, rows));

        if (!groups.deleteGroup(QStringLiteral("bench")))
            return 1;
        QElapsedTimer timer;
        timer.start();
        if (!groups.saveGroup(QStringLiteral("bench"), grid)) {
            std::fprintf(stderr, "save: %s\n", qPrintable(groups.errorString()));
            return 1;
        }
        save.push_back(msSince(timer));

        selectFloor.push_back(bareSelect(db, QStringLiteral("bench"), checksum));

        BellGrid loaded;
        timer.restart();
        if (groups.loadGroup(QStringLiteral("bench"), loaded) != GroupStore::LoadResult::Loaded ||
            loaded.rowCount() != BellGrid::MaxRows) {
            std::fprintf(stderr, "load: %s\n", qPrintable(groups.errorString()));
            return 1;
        }
        load.push_back(msSince(timer));
    }

    const double insertMs = median(insertFloor);
    const double saveMs = median(save);
    const double selectMs = median(selectFloor);
    const double loadMs = median(load);
    const double saveRatio = saveMs / insertMs;
    const double loadRatio = loadMs / selectMs;
    std::printf("bench_store: %d rows, median of %d runs (checksum %lld)\n", BellGrid::MaxRows, Runs,
                static_cast<long long>(checksum));
    std::printf(
        "  save  %8.2f ms   floor (bare insert, one transaction) %8.2f ms   ratio %.2f  (target <= 2)  %s\n",
        saveMs, insertMs, saveRatio, saveRatio <= 2 ? "ok" : "MISSED");
    std::printf(
        "  load  %8.2f ms   floor (bare select)                  %8.2f ms   ratio %.2f  (target <= 3, "
        "< 100 ms)  %s\n",
        loadMs, selectMs, loadRatio, loadRatio <= 3 && loadMs < 100 ? "ok" : "MISSED");
    return 0;
}
