#pragma once

#include <QIcon>

namespace Korvale {

// The program's bell icon at every size the build rendered; the windows and dialogs carry it.
class BellIcon final
{
public:
    static QIcon icon();
};

} // namespace Korvale
