#pragma once

#include <QImage>

namespace Korvale {

// The bell shown on every day cell: drawn here, 79 x 95 pixels, transparent around it.
QImage bellImage();

} // namespace Korvale
