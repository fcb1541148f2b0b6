#pragma once

namespace Korvale {

class MainWindow;

// For the README's picture only: with KORVALE_SCREENSHOT=<file.png> set, a few rows are
// added, the shown window is saved to that file and the program ends. Returns whether it
// was asked for.
bool scheduleScreenshot(MainWindow &window);

} // namespace Korvale
