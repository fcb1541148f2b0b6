#pragma once

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QWidget>
#include <array>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollBar;

namespace Korvale {

class BellGrid;
class SoundList;
class Timetable;
class TimeAdjustPanel;

// The grid's window onto the timetable. A canvas carries the rows at their places and
// scrolls under the vertical bar, but widgets exist only for the rows on screen: a ring of
// slots, row r in slot r % SlotCount, so a row that stays on screen keeps its widgets
// (and the focus and text of the box being edited) while the grid scrolls. A slot's widgets
// are made when it first shows a row: an empty grid starts without them.
class GridView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GridView)

public:
    // Six rows show in the window; the seventh covers a row half scrolled in.
    static constexpr int SlotCount = 7;

    explicit GridView(Timetable &timetable, QWidget *parent = nullptr);
    ~GridView() override;

    QScrollBar *scrollBar() const { return m_scrollBar; }
    QWidget *canvas() const { return m_canvas; }
    TimeAdjustPanel *adjustPanel() const { return m_panel; }
    // The row at the top of the window.
    int topRow() const;

    // The widgets of a row or a cell while it has them (the six rows in the window and
    // the one just below); nullptr otherwise.
    QLineEdit *hourBox(int r) const;
    QLineEdit *colonBox(int r) const;
    QLineEdit *minuteBox(int r) const;
    QCheckBox *rowCheckBox(int r) const;
    QLabel *bellPicture(int k) const;
    QLineEdit *soundBox(int k) const;
    QLineEdit *periodBox(int k) const;

    // Pads the hour or minute box that has the focus, as leaving it would: a command
    // that reads the grid calls this first.
    void finishEditing();

    // Moves cell k's bell picture, sound box and period box right by offsetTwips while
    // the cell is on screen (0 puts them back); a cell that does not exist is ignored.
    void setShakeOffset(int cell, int offsetTwips);
    int shakeOffset(int cell) const { return m_shakeOffsets.value(cell, 0); }

signals:
    // 试听 was chosen in a sound box's context menu.
    void previewRequested(const QString &soundName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Slot;

    QFont rowNumberFont() const;
    void makeSlot(Slot &slot);
    void createSlot(Slot &slot);
    void placeInFocusChain(const Slot &slot);
    Slot *slotOfRow(int r) const;
    void onRowsChanged(int first, int last);
    void onRowCountChanged();
    void onScrollValueChanged(int value);
    void applyScrollRange();
    void bindVisibleRows();
    void bindSlot(Slot &slot, int r);
    void finishSlot(Slot &slot);
    void placeCell(Slot &slot, int w);
    void showContent(Slot &slot);
    void onTimeBoxFocused(int index);
    void onTimeBoxLeft(int index, QLineEdit *box);

    BellGrid &m_grid;
    SoundList &m_sounds;
    QWidget *m_canvas = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    TimeAdjustPanel *m_panel = nullptr;
    QPixmap m_bell;
    QFont m_rowNumberFont;
    std::array<std::unique_ptr<Slot>, SlotCount> m_slots;
    QHash<int, int> m_shakeOffsets;
    bool m_applyingRange = false;
};

} // namespace Korvale
