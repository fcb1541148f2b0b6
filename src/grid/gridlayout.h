#pragma once

namespace Korvale::GridLayout {

// Positions on the grid canvas, in twips.
constexpr int RowPitch = 1600;
constexpr int ColumnPitch = 1620;
constexpr int VisibleRows = 6;
constexpr int WindowHeight = 9615;

constexpr int bellLeft(int w)
{
    return 1680 + ColumnPitch * w;
}
constexpr int bellTop(int r)
{
    return 120 + RowPitch * r;
}
constexpr int bellWidth = 1170;
constexpr int bellHeight = 1365;
constexpr int soundLeft(int w)
{
    return 2160 + ColumnPitch * w;
}
constexpr int soundTop(int r)
{
    return 600 + RowPitch * r;
}
constexpr int soundWidth = 255;
constexpr int soundHeight = 270;
constexpr int periodLeft(int w)
{
    return 2000 + ColumnPitch * w;
}
constexpr int periodTop(int r)
{
    return 960 + RowPitch * r;
}
constexpr int periodWidth = 615;
constexpr int periodHeight = 270;
constexpr int hourLeft = 720;
constexpr int colonLeft = 720;
constexpr int minuteLeft = 1159;
constexpr int timeTop(int r)
{
    return 840 + RowPitch * r;
}
constexpr int hourWidth = 365;
constexpr int colonWidth = 525;
constexpr int minuteWidth = 365;
constexpr int timeHeight = 390;
constexpr int checkLeft = 120;
constexpr int checkTop(int r)
{
    return 960 + RowPitch * r;
}
constexpr int checkWidth = 615;
constexpr int checkHeight = 255;

// The time-adjust panel lies on the canvas beside the focused row.
constexpr int adjustPanelLeft = 1440;
constexpr int adjustPanelInitialTop = 2760;

// The scroll range rule: with more than six rows the view jumps to the last six.
struct ScrollRange
{
    int minimum = 1;
    int maximum = 1;
    int value = 1;
};

constexpr ScrollRange scrollRange(int rowCount)
{
    if (rowCount > VisibleRows)
        return {1, rowCount - (VisibleRows - 1), rowCount - (VisibleRows - 1)};
    return {};
}

// Value v puts row v - 1 at the top; the canvas's bottom edge stays at the window's.
constexpr int canvasTop(int value)
{
    return -RowPitch * (value - 1);
}
constexpr int canvasHeight(int value)
{
    return RowPitch * (value - 1) + WindowHeight;
}

} // namespace Korvale::GridLayout
