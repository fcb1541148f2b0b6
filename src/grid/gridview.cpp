#include "gridview.h"

#include "bellgrid.h"
#include "soundlist.h"

namespace Korvale {

GridView::GridView(BellGrid &grid, SoundList &sounds, QWidget *parent)
    : QWidget(parent), m_grid(grid), m_sounds(sounds)
{
    setObjectName(QStringLiteral("Picture3"));
}

GridView::~GridView() = default;

} // namespace Korvale
