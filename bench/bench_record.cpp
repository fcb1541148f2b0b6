// The record window with about 400 days of records: the time from asking for the window
// to its first frame, median and worst of several openings (target < 100 ms), and to its
// records shown, beside reading the same rows from the store alone (the floor).

#include "app/recorddialog.h"
#include "app/recordmodel.h"
#include "store/bellrecord.h"
#include "store/database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Korvale;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    Database database(dir.filePath(Database::fileName()));
    if (!database.open()) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(database.errorString()));
        return 1;
    }
    BellRecord record(database);
    // A school day: 30 bells, a start and a stop; five days a week for 400 days.
    constexpr int Days = 400;
    constexpr int BellsADay = 30;
    const QDate today = QDate::currentDate();
    QList<RecordEntry> entries;
    for (int d = Days; d >= 0; --d) {
        const QDate day = today.addDays(-d);
        if (day.dayOfWeek() > 5)
            continue;
        entries.append(RecordEntry::event(QDateTime(day, QTime(7, 0)), BellOutcome::BellsStarted));
        for (int b = 0; b < BellsADay; ++b) {
            RecordEntry bell;
            bell.date = day;
            bell.minute = 8 * 60 + 20 * b;
            bell.time = QTime(bell.minute / 60, bell.minute % 60);
            bell.group = QStringLiteral("夏季作息");
            bell.row = b;
            bell.weekday = day.dayOfWeek() % 7;
            bell.period = QStringLiteral("第%1节").arg(b + 1);
            bell.sound = QStringLiteral("上课");
            bell.outcome = b == 7 ? BellOutcome::MissedAsleep : BellOutcome::Rang;
            bell.lateMs = b == 7 ? -1 : 4;
            entries.append(bell);
        }
        entries.append(RecordEntry::event(QDateTime(day, QTime(18, 0)), BellOutcome::BellsStopped));
    }
    if (!record.append(entries)) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(record.errorString()));
        return 1;
    }

    constexpr int Openings = 7;
    std::vector<double> floor;
    std::vector<double> open;
    std::vector<double> filled;
    for (int i = 0; i < Openings; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto rows = record.entries();
        floor.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (!rows || rows->size() != entries.size())
            return 1;

        timer.restart();
        auto *dialog = new RecordDialog(database.filePath());
        QSignalSpy shown(dialog, &RecordDialog::shown);
        dialog->show();
        dialog->repaint();
        open.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // The records are read on a worker and shown when they come.
        if (shown.isEmpty() && !shown.wait(60000))
            return 1;
        dialog->repaint();
        filled.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (dialog->model()->rowCount() != entries.size())
            return 1;
        delete dialog;
    }
    std::sort(open.begin(), open.end());
    std::printf("record window with %lld records (%d days): opened and drawn in median %.1f ms, worst %.1f ms"
                " (target < 100 ms); its records shown after median %.1f ms, read off the window's thread;"
                " floor, reading them from the store: %.1f ms\n",
                static_cast<long long>(entries.size()), Days, median(open), open.back(), median(filled),
                median(floor));
    return 0;
}
