#pragma once

#include <QWidget>

class QScrollBar;

namespace Korvale {

class BellGrid;
class SoundList;

// Picture3: the grid window. Shows the rows of the BellGrid that are on screen and
// forwards the operator's edits to it.
class GridView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GridView)

public:
    GridView(BellGrid &grid, SoundList &sounds, QWidget *parent = nullptr);
    ~GridView() override;

private:
    BellGrid &m_grid;
    SoundList &m_sounds;
};

} // namespace Korvale
