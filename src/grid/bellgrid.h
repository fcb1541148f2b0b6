#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace Korvale {

class Timetable;

// Background colours as the program stores them: &H00BBGGRR, or a system colour
// (high bit set) that the view maps to a palette role.
namespace GridColor {
constexpr quint32 Selected = 0x404040;
constexpr quint32 White = 0xFFFFFF;
constexpr quint32 Stopped = 0x0000C0;
constexpr quint32 Running = 0x008000;
constexpr quint32 SystemMenu = 0x80000004;
constexpr quint32 SystemWindow = 0x80000005;
constexpr quint32 SystemWindowBackground = 0x80000009;
} // namespace GridColor

// One time row: its hour, colon and minute boxes and its check box.
struct GridRow
{
    QString hour = QStringLiteral("00");
    QString colon = QStringLiteral("00:");
    QString minute = QStringLiteral("00");
    // The texts the hour and minute rules last accepted; empty until the first acceptance.
    QString hourAccepted;
    QString minuteAccepted;
    bool checked = false;
    quint32 hourBackground = GridColor::SystemMenu;
    quint32 colonBackground = GridColor::SystemWindow;
    quint32 minuteBackground = GridColor::SystemWindow;

    bool operator==(const GridRow &) const = default;
};

// One day cell: its sound-name box and its period box (the bell picture has no state).
struct GridCell
{
    QString sound = QStringLiteral("预");
    QString period = QStringLiteral("第一节");
    quint32 soundBackground = 0x008000;
    quint32 periodBackground = GridColor::White;

    bool operator==(const GridCell &) const = default;
};

// The bell timetable with its presentation state: box texts, check marks, background colours
// and the toggle buttons' captions live here, and views only show them and forward edits.
// Time rows of seven day cells (k = w + 7 r, w = 0 for Sunday).
class BellGrid final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BellGrid)

public:
    // An operator's edit of a period or sound name spreads to the selected cells;
    // a program's write (loading, sorting, removing) never does.
    enum class Source { Operator, Program };

    static constexpr int Weekdays = 7;
    // Element indexes are 16-bit: cells 0 to 32766 make 4681 complete rows.
    static constexpr int MaxRows = 4681;
    // "星时间" stands after the weekday boxes and recolours like them, but no bell depends on it.
    static constexpr int StarTimeBox = 7;

    explicit BellGrid(const Timetable *document = nullptr, QObject *parent = nullptr);
    ~BellGrid() override;

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    int cellCount() const { return static_cast<int>(m_cells.size()); }
    bool isEmpty() const { return m_rows.empty(); }

    const GridRow &row(int r) const { return m_rows.at(static_cast<size_t>(r)); }
    const GridCell &cell(int k) const { return m_cells.at(static_cast<size_t>(k)); }
    // Element 0: row 0's and cell 0's live state, or what they held when the grid was emptied.
    const GridRow &rowTemplate() const { return m_rows.empty() ? m_keptRow : m_rows.front(); }
    const GridCell &cellTemplate() const { return m_cells.empty() ? m_keptCell : m_cells.front(); }

    // Minutes since midnight of row r; an empty box counts as 0. Nullopt when a box
    // holds something that is not a number.
    std::optional<int> rowMinutes(int r) const;

    // Appends count rows (none when count <= 0), each a copy of element 0; the count is cut
    // to what fits below MaxRows. Returns the rows added. Always emits rowCountChanged.
    int appendRows(int count);

    // --- Editing (the hour and minute rules run on every write, whoever writes) ---
    void setHourText(int r, const QString &text);
    void setMinuteText(int r, const QString &text);
    void setColonText(int r, const QString &text);
    // Two-digit padding when a box loses the focus: "" -> "00", "7" -> "07"; longer texts
    // stay as they are.
    static QString padded(const QString &text);
    void padHour(int r);
    void padMinute(int r);
    void setPeriodText(int k, const QString &text, Source source);
    void setSoundText(int k, const QString &text, Source source);
    // Step buttons 5/10/20/45, wrapping around midnight; "同上".
    // Both do nothing for a row that does not exist.
    void stepTime(int r, int minutes, bool forward);
    void copyTimeFromAbove(int r);

    // --- Selection and colouring ---
    bool isRowChecked(int r) const { return row(r).checked; }
    bool isWeekdayChecked(int w) const { return m_weekdays.at(static_cast<size_t>(w)); }
    bool isCellSelected(int k) const;
    // Single clicks: change one box and recolour.
    void setRowChecked(int r, bool checked);
    void setWeekdayChecked(int w, bool checked);
    // The toggle buttons keep their own state: true while the caption reads "全选".
    bool rowToggleChecks() const { return m_rowToggleChecks; }
    bool weekdayToggleChecks() const { return m_weekdayToggleChecks; }
    void setRowToggleChecks(bool checks);
    // The "全选" and "反选" buttons of the rows and of the weekdays.
    void clickRowToggle();
    void clickWeekdayToggle();
    void invertRows();
    void invertWeekdays();
    // Checks rows start, start + interval + 1, ... (numbered from 1); clears the rest.
    void selectInterval(int interval, int start);

    // Colours as the timetable's running flag says; a grid outside a timetable is stopped.
    void recolorGrid();

    // --- Whole-grid operations; they work in memory and cannot half-finish ---
    void removeCheckedRows();
    void sortRows();
    // Checks every row through the row toggle, then removes them all.
    void emptyGrid();

signals:
    // Rows or cells changed in place (texts, checks, backgrounds): rows first..last.
    void rowsChanged(int first, int last);
    // The number of rows changed (or the range rule must run again): views re-place.
    void rowCountChanged();
    void weekdaysChanged();
    void togglesChanged();

private:
    GridRow &rowRef(int r) { return m_rows[static_cast<size_t>(r)]; }
    GridCell &cellRef(int k) { return m_cells[static_cast<size_t>(k)]; }
    bool applyTimeRule(QString GridRow::*box, QString GridRow::*accepted, int limit, int r,
                       const QString &text);
    void spread(QString GridCell::*box, quint32 GridCell::*background, int k, const QString &text);
    bool setRowCheckedSilently(int r, bool checked);
    void writeRowTexts(int r, const GridRow &source, const GridCell *cells);
    void emitAllRowsChanged();

    std::vector<GridRow> m_rows;
    std::vector<GridCell> m_cells;
    GridRow m_keptRow;
    GridCell m_keptCell;
    std::array<bool, 8> m_weekdays{};
    bool m_rowToggleChecks = true;
    bool m_weekdayToggleChecks = true;
    const Timetable *m_document = nullptr;
};

} // namespace Korvale
