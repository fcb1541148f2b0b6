// The grid at its limit of 4681 rows: appending, scrolling one row at a time, the
// resident memory, checking all rows and one spread period edit. Every figure stands
// beside a floor measured in the same run: an empty main window.
#include "grid/bellgrid.h"
#include "grid/gridview.h"
#include "grid/soundlist.h"
#include "grid/timetable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Korvale;

namespace {

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    }
    return -1;
}

double msSince(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Runs the pending events, painting included, as the event loop would next.
void settle()
{
    QApplication::processEvents();
}

struct Spread
{
    double mean = 0;
    double median = 0;
    double p99 = 0;
    double worst = 0;
};

Spread spreadOf(std::vector<double> samples)
{
    Spread s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double v : samples)
        sum += v;
    s.mean = sum / static_cast<double>(samples.size());
    s.median = samples[samples.size() / 2];
    s.p99 = samples[samples.size() * 99 / 100];
    s.worst = samples.back();
    return s;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const qsizetype grabAt = args.indexOf(QStringLiteral("--grab"));

    // Floor: an empty main window of the program's size, shown and repainted.
    double floorRss = 0;
    Spread floorPaint;
    {
        QMainWindow empty;
        empty.resize(1016, 700);
        empty.show();
        settle();
        std::vector<double> paints;
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer t;
            t.start();
            empty.update();
            settle();
            paints.push_back(msSince(t));
        }
        floorPaint = spreadOf(paints);
        floorRss = residentMegabytes();
    }

    Timetable timetable;
    BellGrid &grid = timetable.grid();
    QMainWindow window;
    window.resize(1016, 700);
    auto *central = new QWidget(&window);
    window.setCentralWidget(central);
    auto *view = new GridView(timetable, central);
    view->move(76, 32);
    window.show();
    settle();

    if (grabAt >= 0 && grabAt + 1 < args.size()) {
        // A picture of a few rows, to look at the rendering.
        grid.appendRows(8);
        grid.setHourText(1, QStringLiteral("08"));
        grid.setMinuteText(1, QStringLiteral("45"));
        grid.setPeriodText(3, QString(), BellGrid::Source::Program);
        grid.setWeekdayChecked(2, true);
        grid.setRowChecked(4, true);
        view->scrollBar()->setValue(1);
        view->hourBox(2)->setFocus();
        settle();
        return window.grab().save(args.at(grabAt + 1)) ? 0 : 1;
    }

    // Appending up to the limit, 100 rows at a time as the add-rows dialog does.
    QElapsedTimer total;
    total.start();
    std::vector<double> appends;
    while (grid.rowCount() < BellGrid::MaxRows) {
        QElapsedTimer t;
        t.start();
        grid.appendRows(100);
        settle();
        appends.push_back(msSince(t));
    }
    const double appendTotal = msSince(total);
    const Spread append = spreadOf(appends);

    // Scrolling one row at a time from the top to the bottom, each step painted.
    QScrollBar *bar = view->scrollBar();
    bar->setValue(bar->minimum());
    settle();
    std::vector<double> steps;
    for (int v = bar->minimum() + 1; v <= bar->maximum(); ++v) {
        QElapsedTimer t;
        t.start();
        bar->setValue(v);
        settle();
        steps.push_back(msSince(t));
    }
    const Spread scroll = spreadOf(steps);
    const double rss = residentMegabytes();

    // Check all rows with every weekday checked: 32,767 selected cells.
    grid.clickWeekdayToggle();
    settle();
    QElapsedTimer check;
    check.start();
    grid.clickRowToggle();
    settle();
    const double checkAll = msSince(check);

    // One typed character in a selected period box spreads to every selected cell.
    QLineEdit *period = view->periodBox(7 * (grid.rowCount() - 1) + 3);
    period->setFocus();
    period->selectAll();
    settle();
    QElapsedTimer edit;
    edit.start();
    QTest::keyClick(period, Qt::Key_X);
    settle();
    const double spreadEdit = msSince(edit);
    const bool spreadAll = grid.cell(0).period == QLatin1String("x");

    std::printf("bench_grid (%d rows, %d cells; %lld widgets in the grid window)\n", grid.rowCount(),
                grid.cellCount(), static_cast<long long>(view->findChildren<QWidget *>().size()));
    std::printf("  floor: empty window repaint     mean %7.3f ms  median %7.3f ms  worst %7.3f ms\n",
                floorPaint.mean, floorPaint.median, floorPaint.worst);
    std::printf("  append to 4681 rows (x100)     total %7.1f ms  per call mean %.3f ms  worst %.3f ms\n",
                appendTotal, append.mean, append.worst);
    std::printf("  scroll one row (%zu steps)     mean %7.3f ms  median %7.3f ms  99%% %7.3f ms  "
                "worst %7.3f ms  (target < 8 ms)\n",
                steps.size(), scroll.mean, scroll.median, scroll.p99, scroll.worst);
    std::printf("  resident memory                 %7.1f MB at 4681 rows, floor %.1f MB, grid %+.1f MB "
                "(target < 150 MB)\n",
                rss, floorRss, rss - floorRss);
    std::printf("  check all rows                  %7.3f ms  (target < 16 ms)\n", checkAll);
    std::printf("  spread one period edit          %7.3f ms  to every selected cell: %s  (target < 16 ms)\n",
                spreadEdit, spreadAll ? "yes" : "NO");
    return 0;
}
