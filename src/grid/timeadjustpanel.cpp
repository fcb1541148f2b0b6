/*
 * Builds the time-adjust panel on the grid canvas and sends its clicks to the bell grid for the
 * row the panel last followed. Button 0's caption holds the direction, buttons 1 to 4 carry their
 * step in their caption, and button 5 copies the time from the row above. followRow sets the
 * target row and moves the panel level with that row, and the panel stays hidden until
 * toggleVisible shows it.
 */
#include "timeadjustpanel.h"

#include "bellgrid.h"
#include "gridlayout.h"
#include "widgets/twips.h"

#include <QPushButton>

namespace Korvale {

namespace {

// Left and width are in the same units as the other rectangles passed through pxRect, relative to
// the panel.
struct ButtonSpec
{
    const char *caption;
    int left;
    int width;
};

// The captions are the steps: a step button reads its number at each click.
constexpr std::array<ButtonSpec, 6> Buttons{{
    {"+", 0, 255},
    {"5", 240, 315},
    {"10", 540, 315},
    {"20", 840, 315},
    {"45", 1140, 315},
    {"同上", 1440, 555},
}};
constexpr int ButtonHeight = 315;
constexpr int PanelWidth = 2055;
constexpr int PanelHeight = 375;

} // namespace

TimeAdjustPanel::TimeAdjustPanel(BellGrid &grid, QWidget *canvas) : QWidget(canvas), m_grid(grid)
{
    setObjectName(QStringLiteral("Picture4"));
    setGeometry(
        pxRect(GridLayout::adjustPanelLeft, GridLayout::adjustPanelInitialTop, PanelWidth, PanelHeight));
    for (size_t i = 0; i < Buttons.size(); ++i) {
        auto *button = new QPushButton(QString::fromUtf8(Buttons[i].caption), this);
        button->setObjectName(QStringLiteral("Command3_%1").arg(i));
        button->setGeometry(pxRect(Buttons[i].left, 0, Buttons[i].width, ButtonHeight));
        m_buttons[i] = button;
    }
    // Button 0 only flips the sign; buttons 1 to 4 pass their own index so the click reads that
    // button's caption.
    connect(m_buttons[0], &QPushButton::clicked, this, &TimeAdjustPanel::onDirectionClicked);
    for (int i = 1; i <= 4; ++i)
        connect(m_buttons[static_cast<size_t>(i)], &QPushButton::clicked, this,
                [this, i] { onStepClicked(i); });
    connect(m_buttons[5], &QPushButton::clicked, this, &TimeAdjustPanel::onCopyClicked);
    hide();
}

TimeAdjustPanel::~TimeAdjustPanel() = default;

void TimeAdjustPanel::followRow(int r)
{
    m_adjustRow = r;
    // The panel keeps its x and only takes the row's time top, so it lines up with the time boxes
    // of row r on the canvas.
    move(x(), px(GridLayout::timeTop(r)));
}

void TimeAdjustPanel::toggleVisible()
{
    setHidden(!isHidden());
    // Raised when shown so it lies above the row widgets that share the canvas.
    if (!isHidden())
        raise();
}

void TimeAdjustPanel::onDirectionClicked()
{
    QPushButton *direction = m_buttons[0];
    // The caption itself is the direction state: step clicks compare it with "+" each time.
    direction->setText(direction->text() == QLatin1String("+") ? QStringLiteral("-") : QStringLiteral("+"));
}

void TimeAdjustPanel::onStepClicked(int i)
{
    // A row that no longer exists is guarded by the model: nothing happens.
    const int step = m_buttons[static_cast<size_t>(i)]->text().toInt();
    // A caption of "20" gives step 20, added when button 0 reads "+" and taken away otherwise.
    m_grid.stepTime(m_adjustRow, step, m_buttons[0]->text() == QLatin1String("+"));
}

void TimeAdjustPanel::onCopyClicked()
{
    m_grid.copyTimeFromAbove(m_adjustRow);
}

} // namespace Korvale
