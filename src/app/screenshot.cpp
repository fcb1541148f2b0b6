/*
 * When an environment variable names a file, sets the program up to grab a window into that file
 * after a fixed wait. The program then exits with 0, or with 1 when nothing could be written. The
 * calendar variable is checked first and wins over the main window's one.
 */
#include "screenshot.h"

#include "grid/bellgrid.h"
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

namespace Korvale {

namespace {

// One sample bell for the grid: hour and minute texts and the period's name.
struct SampleRow
{
    const char *hour;
    const char *minute;
    const char *period;
};

} // namespace

// KORVALE_CALENDAR_SCREENSHOT=<file.png>: the calendar window over what the store holds.
bool scheduleCalendarScreenshot(MainWindow &window)
{
    const QString path = qEnvironmentVariable("KORVALE_CALENDAR_SCREENSHOT");
    if (path.isEmpty())
        return false;
    // If no action of that name exists, nothing is triggered; the grab then finds no calendar and
    // the exit code is 1.
    if (auto *menu = window.findChild<QAction *>(QStringLiteral("x")))
        menu->trigger();
    QTimer::singleShot(1500, &window, [path] {
        QWidget *calendar = nullptr;
        // When more than one visible top-level widget has that name, the last one listed is
        // grabbed.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("FormCalendar") && widget->isVisible())
                calendar = widget;
        }
        const bool saved = calendar && calendar->grab().save(path);
        if (!saved)
            std::fprintf(stderr, "korvale: cannot write %s\n", qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return true;
}

bool scheduleScreenshot(MainWindow &window)
{
    if (scheduleCalendarScreenshot(window))
        return true;
    const QString path = qEnvironmentVariable("KORVALE_SCREENSHOT");
    if (path.isEmpty())
        return false;

    BellGrid &grid = window.grid();
    static constexpr SampleRow rows[] = {
        {"08", "00", "第一节"}, {"08", "55", "第二节"}, {"09", "50", "第三节"}};
    // The sample rows go after whatever the grid already holds.
    const int first = grid.rowCount();
    grid.appendRows(static_cast<int>(std::size(rows)));
    for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
        const int r = first + i;
        grid.setHourText(r, QString::fromUtf8(rows[i].hour));
        grid.setMinuteText(r, QString::fromUtf8(rows[i].minute));
        // Weekday columns 1 to 5 of each row; a cell's index is its row times BellGrid::Weekdays
        // plus the column, so row 2, column 1 is 2 * Weekdays + 1.
        for (int w = 1; w <= 5; ++w)
            grid.setPeriodText(r * BellGrid::Weekdays + w, QString::fromUtf8(rows[i].period),
                               BellGrid::Source::Program);
    }
    // Only the middle sample row is checked.
    grid.setRowChecked(first + 1, true);
    grid.recolorGrid();

    // Long enough for the web panel's first answer (or its failure) to show.
    QTimer::singleShot(1500, &window, [&window, path] {
        // The window is captured by reference; the timer's context is the window, so Qt drops the
        // call if the window is gone first.
        const bool saved = window.grab().save(path);
        if (!saved)
            std::fprintf(stderr, "korvale: cannot write %s\n", qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return true;
}

} // namespace Korvale
