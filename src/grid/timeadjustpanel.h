#pragma once

#include <QWidget>
#include <array>

class QPushButton;

namespace Korvale {

class BellGrid;

// The time-adjust panel: step buttons that shift the time of adjustRow. It lies on the grid
// canvas, so it scrolls with the rows; the focus moves it, a double-click shows or hides it.
class TimeAdjustPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TimeAdjustPanel)

public:
    TimeAdjustPanel(BellGrid &grid, QWidget *canvas);
    ~TimeAdjustPanel() override;

    // The row the buttons act on; -1 until a time box first had the focus.
    int adjustRow() const { return m_adjustRow; }
    // A time box of row r took the focus: the panel stands at its top, acting on r.
    void followRow(int r);
    void toggleVisible();
    QPushButton *button(int i) const { return m_buttons.at(static_cast<size_t>(i)); }

private:
    void onDirectionClicked();
    void onStepClicked(int i);
    void onCopyClicked();

    BellGrid &m_grid;
    std::array<QPushButton *, 6> m_buttons{};
    int m_adjustRow = -1;
};

} // namespace Korvale
