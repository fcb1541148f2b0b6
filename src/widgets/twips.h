#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <cmath>

namespace Korvale {

// Positions and sizes are kept in twips, as laid out; one pixel is 15 twips.
// Absolute positions are rounded once, never built from rounded steps
// (a row is 1600 twips = 106.67 pixels).
constexpr int TwipsPerPixel = 15;

inline int px(int twips)
{
    return static_cast<int>(std::lround(static_cast<double>(twips) / TwipsPerPixel));
}

inline QRect pxRect(int left, int top, int width, int height)
{
    const int l = px(left);
    const int t = px(top);
    return QRect(l, t, px(left + width) - l, px(top + height) - t);
}

inline QSize pxSize(int width, int height)
{
    return QSize(px(width), px(height));
}

} // namespace Korvale
