/*
 * Model of the bell grid: each row has hour, colon and minute texts, the last accepted hour and
 * minute, a check and colours. m_cells keeps Weekdays cells per row end to end, so cell k belongs
 * to row k / Weekdays and weekday column k % Weekdays. Setters apply the time rules or spread an
 * operator's text over the selected cells, then emit rowsChanged for the rows a view must redraw.
 * Selection operations change checks only, then call recolorGrid once. Reordering operations copy
 * the old texts and write them back by position, leaving checks and colours where they were.
 */
#include "bellgrid.h"

#include "timetable.h"

#include <QTime>
#include <algorithm>
#include <numeric>

namespace Korvale {

namespace {

// An empty text also passes, so callers test emptiness first.
bool isAsciiNumber(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// An empty box counts as 0, as the engine and the step buttons read it.
std::optional<int> boxValue(const QString &text)
{
    // "" gives 0, "7" gives 7, and "7a" gives nullopt.
    if (text.isEmpty())
        return 0;
    if (!isAsciiNumber(text))
        return std::nullopt;
    return text.toInt();
}

} // namespace

QString BellGrid::padded(const QString &text)
{
    // "7" becomes "07", and "" becomes "00". Two or more characters are returned unchanged.
    if (text.size() >= 2)
        return text;
    return QString(2 - text.size(), QLatin1Char('0')) + text;
}

BellGrid::BellGrid(const Timetable *document, QObject *parent) : QObject(parent), m_document(document) {}

BellGrid::~BellGrid() = default;

std::optional<int> BellGrid::rowMinutes(int r) const
{
    const GridRow &rw = row(r);
    const auto h = boxValue(rw.hour);
    const auto m = boxValue(rw.minute);
    if (!h || !m)
        return std::nullopt;
    // For example, "8" and "05" give 485. An unreadable box makes the whole time unknown.
    return 60 * *h + *m;
}

int BellGrid::appendRows(int count)
{
    // A negative count adds nothing. Either way rowCountChanged is emitted.
    const int fits = MaxRows - rowCount();
    const int added = std::clamp(count, 0, fits);
    if (added > 0) {
        // Every new element starts as a copy of element 0 as it stands now.
        const GridRow rowCopy = rowTemplate();
        const GridCell cellCopy = cellTemplate();
        for (int i = 0; i < added; ++i) {
            m_rows.push_back(rowCopy);
            // Weekdays cells per row keep the flat cell layout in step with the rows.
            m_cells.insert(m_cells.end(), Weekdays, cellCopy);
        }
    }
    emit rowCountChanged();
    return added;
}

bool BellGrid::applyTimeRule(QString GridRow::*box, QString GridRow::*accepted, int limit, int r,
                             const QString &text)
{
    GridRow &rw = rowRef(r);
    const QString before = rw.*box;
    // Only the first two characters count, so "123" is tried as "12".
    const QString value = text.left(2);
    if (value.isEmpty()) {
        // An empty box is allowed but is not accepted as a value, so a later refusal restores the
        // last number.
        rw.*box = value;
    } else if (isAsciiNumber(value) && value.toInt() < limit) {
        rw.*box = value;
        rw.*accepted = value;
    } else {
        // Out of range, or not a number at all (a paste): back to the last accepted text.
        rw.*box = rw.*accepted;
    }
    return rw.*box != before;
}

void BellGrid::setHourText(int r, const QString &text)
{
    if (r < 0 || r >= rowCount())
        return;
    applyTimeRule(&GridRow::hour, &GridRow::hourAccepted, 24, r, text);
    // Always tell the views: a refused text must be taken back from the box that shows it.
    emit rowsChanged(r, r);
}

void BellGrid::setMinuteText(int r, const QString &text)
{
    if (r < 0 || r >= rowCount())
        return;
    applyTimeRule(&GridRow::minute, &GridRow::minuteAccepted, 60, r, text);
    emit rowsChanged(r, r);
}

void BellGrid::setColonText(int r, const QString &text)
{
    if (r < 0 || r >= rowCount())
        return;
    rowRef(r).colon = text;
    emit rowsChanged(r, r);
}

void BellGrid::padHour(int r)
{
    // The padded text passes the time rule again: "7" becomes "07".
    if (r >= 0 && r < rowCount())
        setHourText(r, padded(row(r).hour));
}

void BellGrid::padMinute(int r)
{
    if (r >= 0 && r < rowCount())
        setMinuteText(r, padded(row(r).minute));
}

void BellGrid::spread(QString GridCell::*box, quint32 GridCell::*background, int k, const QString &text)
{
    // The test is the colour each box shows now, not the check boxes.
    int first = -1;
    int last = -1;
    for (int i = 0; i < cellCount(); ++i) {
        GridCell &c = cellRef(i);
        // The edited cell is itself selected, so it changes along with the others.
        if (c.*background != GridColor::Selected || c.*box == text)
            continue;
        c.*box = text;
        if (first < 0)
            first = i;
        last = i;
    }
    // The range covers every changed row and the edited row. Changes in rows 3 to 5 with edit row
    // 1 emit rowsChanged(1, 5).
    const int r = k / Weekdays;
    if (first < 0)
        emit rowsChanged(r, r);
    else
        emit rowsChanged(std::min(first / Weekdays, r), std::max(last / Weekdays, r));
}

void BellGrid::setPeriodText(int k, const QString &text, Source source)
{
    if (k < 0 || k >= cellCount())
        return;
    // Only an operator's edit in a selected box spreads. A program's write touches cell k alone.
    if (source == Source::Operator && cell(k).periodBackground == GridColor::Selected) {
        spread(&GridCell::period, &GridCell::periodBackground, k, text);
        return;
    }
    cellRef(k).period = text;
    emit rowsChanged(k / Weekdays, k / Weekdays);
}

void BellGrid::setSoundText(int k, const QString &text, Source source)
{
    if (k < 0 || k >= cellCount())
        return;
    if (source == Source::Operator && cell(k).soundBackground == GridColor::Selected) {
        spread(&GridCell::sound, &GridCell::soundBackground, k, text);
        return;
    }
    cellRef(k).sound = text;
    emit rowsChanged(k / Weekdays, k / Weekdays);
}

void BellGrid::stepTime(int r, int minutes, bool forward)
{
    if (r < 0 || r >= rowCount())
        return;
    // Unreadable boxes step from 0.
    const int h = boxValue(row(r).hour).value_or(0);
    const int m = boxValue(row(r).minute).value_or(0);
    // Around midnight the time wraps, as the clock does.
    const QTime stepped = QTime(h, m).addSecs((forward ? 60 : -60) * minutes);
    // The numbers arrive unpadded, for example "5", and are padded to two characters below.
    setMinuteText(r, QString::number(stepped.minute()));
    setHourText(r, QString::number(stepped.hour()));
    padHour(r);
    padMinute(r);
}

void BellGrid::copyTimeFromAbove(int r)
{
    // Row 0 has no row above it.
    if (r <= 0 || r >= rowCount())
        return;
    // The copied texts pass the time rules like typed ones.
    setHourText(r, row(r - 1).hour);
    setMinuteText(r, row(r - 1).minute);
}

bool BellGrid::isCellSelected(int k) const
{
    // A cell is selected only when both its weekday and its row are checked.
    return m_weekdays.at(static_cast<size_t>(k % Weekdays)) && row(k / Weekdays).checked;
}

bool BellGrid::setRowCheckedSilently(int r, bool checked)
{
    // No signal and no recolouring: callers batch these and recolour once.
    GridRow &rw = rowRef(r);
    if (rw.checked == checked)
        return false;
    rw.checked = checked;
    return true;
}

void BellGrid::setRowChecked(int r, bool checked)
{
    if (r < 0 || r >= rowCount())
        return;
    if (setRowCheckedSilently(r, checked))
        recolorGrid();
    else
        emit rowsChanged(r, r);
}

void BellGrid::setWeekdayChecked(int w, bool checked)
{
    // Boxes 0 to StarTimeBox are accepted.
    if (w < 0 || w > StarTimeBox)
        return;
    auto &box = m_weekdays[static_cast<size_t>(w)];
    if (box == checked)
        return;
    box = checked;
    emit weekdaysChanged();
    recolorGrid();
}

void BellGrid::setRowToggleChecks(bool checks)
{
    if (m_rowToggleChecks == checks)
        return;
    m_rowToggleChecks = checks;
    emit togglesChanged();
}

// The selection operations change no text, so one recolouring at their end gives the
// colours a recolouring per changed box would; none runs when no box changed.
void BellGrid::clickRowToggle()
{
    // The toggle applies its current value, then flips: when it checks, every row gets checked,
    // and the next click unchecks them all.
    const bool check = m_rowToggleChecks;
    m_rowToggleChecks = !check;
    emit togglesChanged();
    bool changed = false;
    for (int r = 0; r < rowCount(); ++r)
        changed |= setRowCheckedSilently(r, check);
    if (changed)
        recolorGrid();
}

void BellGrid::clickWeekdayToggle()
{
    const bool check = m_weekdayToggleChecks;
    m_weekdayToggleChecks = !check;
    emit togglesChanged();
    bool changed = false;
    // Only the Weekdays columns are set.
    for (int w = 0; w < Weekdays; ++w) {
        changed |= m_weekdays[static_cast<size_t>(w)] != check;
        m_weekdays[static_cast<size_t>(w)] = check;
    }
    if (changed) {
        emit weekdaysChanged();
        recolorGrid();
    }
}

void BellGrid::invertRows()
{
    for (GridRow &rw : m_rows)
        rw.checked = !rw.checked;
    if (!m_rows.empty())
        recolorGrid();
}

void BellGrid::invertWeekdays()
{
    for (int w = 0; w < Weekdays; ++w)
        m_weekdays[static_cast<size_t>(w)] = !m_weekdays[static_cast<size_t>(w)];
    // Emits and recolours even when there are no rows.
    emit weekdaysChanged();
    recolorGrid();
}

void BellGrid::selectInterval(int interval, int start)
{
    const int rows = rowCount();
    bool changed = false;
    for (int r = 0; r < rows; ++r)
        changed |= setRowCheckedSilently(r, false);
    // Row start is checked whenever it exists, so a one-row grid can be picked too.
    if (start >= 1 && interval >= 0 && rows >= start) {
        // Row numbers here are 1-based, stepping interval + 1. Interval 2 from start 1 checks rows
        // 1, 4 and 7, which are indices 0, 3 and 6. Interval 0 checks every row from start onward.
        for (int n = start; n <= rows; n += interval + 1)
            changed |= setRowCheckedSilently(n - 1, true);
    }
    if (changed)
        recolorGrid();
}

void BellGrid::recolorGrid()
{
    const bool running = m_document && m_document->isRunning();
    for (int k = 0; k < cellCount(); ++k) {
        GridCell &c = cellRef(k);
        // Precedence is selected, then empty period (white), then the running or stopped colour.
        // The sound box always shares the period box's colour.
        quint32 colour = running ? GridColor::Running : GridColor::Stopped;
        if (isCellSelected(k))
            colour = GridColor::Selected;
        else if (c.period.isEmpty())
            colour = GridColor::White;
        c.periodBackground = colour;
        c.soundBackground = colour;
    }
    for (GridRow &rw : m_rows) {
        // Time boxes follow the row's check alone.
        const quint32 colour = rw.checked ? GridColor::Selected : GridColor::White;
        rw.hourBackground = colour;
        rw.colonBackground = colour;
        rw.minuteBackground = colour;
    }
    emitAllRowsChanged();
}

// cells points at the Weekdays consecutive cells of the source row. The colon, checks and colours
// are not copied, and no signal is emitted: callers emit once at the end.
void BellGrid::writeRowTexts(int r, const GridRow &source, const GridCell *cells)
{
    // A program's write: the time rules run, nothing spreads, colours stay by position.
    applyTimeRule(&GridRow::hour, &GridRow::hourAccepted, 24, r, source.hour);
    applyTimeRule(&GridRow::minute, &GridRow::minuteAccepted, 60, r, source.minute);
    for (int w = 0; w < Weekdays; ++w) {
        GridCell &c = cellRef(r * Weekdays + w);
        c.period = cells[w].period;
        c.sound = cells[w].sound;
    }
}

void BellGrid::removeCheckedRows()
{
    std::vector<int> kept;
    for (int r = 0; r < rowCount(); ++r) {
        if (!row(r).checked)
            kept.push_back(r);
    }
    const int keptCount = static_cast<int>(kept.size());
    // Copies are needed because writeRowTexts overwrites rows that are still to be read. With rows
    // 0 to 3 and rows 1 and 3 checked, positions 0 and 1 take rows 0 and 2, and the grid shrinks
    // to 2 rows.
    const std::vector<GridRow> oldRows = m_rows;
    const std::vector<GridCell> oldCells = m_cells;

    // The kept rows' positions lose their checks first (one recolouring with the texts
    // as they stand), then take the kept rows' texts; no recolouring after.
    bool changed = false;
    for (int k = 0; k < keptCount; ++k)
        changed |= setRowCheckedSilently(k, false);
    if (changed)
        recolorGrid();
    for (int k = 0; k < keptCount; ++k) {
        const int from = kept[static_cast<size_t>(k)];
        writeRowTexts(k, oldRows[static_cast<size_t>(from)], &oldCells[static_cast<size_t>(from) * Weekdays]);
    }

    if (keptCount == 0 && !m_rows.empty()) {
        // Element 0 cannot be removed: it is hidden and keeps its content and check.
        m_keptRow = m_rows.front();
        m_keptCell = m_cells.front();
    }
    m_rows.resize(static_cast<size_t>(keptCount));
    m_cells.resize(static_cast<size_t>(keptCount) * Weekdays);
    emit rowCountChanged();
    emitAllRowsChanged();
}

void BellGrid::sortRows()
{
    const int rows = rowCount();
    // An unreadable time sorts as 0 minutes, that is first. "08:30" (510) then sorts before
    // "09:00" (540).
    if (rows == 0)
        return;
    std::vector<int> order(static_cast<size_t>(rows));
    std::iota(order.begin(), order.end(), 0);
    std::vector<int> minutes(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r)
        minutes[static_cast<size_t>(r)] = rowMinutes(r).value_or(0);
    // Rows with equal times keep their order.
    std::stable_sort(order.begin(), order.end(), [&minutes](int a, int b) {
        return minutes[static_cast<size_t>(a)] < minutes[static_cast<size_t>(b)];
    });
    // Snapshots again, since rows are rewritten in place by position.
    const std::vector<GridRow> oldRows = m_rows;
    const std::vector<GridCell> oldCells = m_cells;
    for (int r = 0; r < rows; ++r) {
        const int from = order[static_cast<size_t>(r)];
        writeRowTexts(r, oldRows[static_cast<size_t>(from)], &oldCells[static_cast<size_t>(from) * Weekdays]);
    }
    emitAllRowsChanged();
}

void BellGrid::emptyGrid()
{
    // Forcing the toggle to check makes the click check every row, and leaves the toggle set to
    // uncheck next.
    setRowToggleChecks(true);
    clickRowToggle();
    removeCheckedRows();
}

void BellGrid::emitAllRowsChanged()
{
    // An empty grid emits nothing.
    if (!m_rows.empty())
        emit rowsChanged(0, rowCount() - 1);
}

} // namespace Korvale
