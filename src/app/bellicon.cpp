#include "bellicon.h"

#include <QDirIterator>

namespace Korvale {

QIcon BellIcon::icon()
{
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/icons"), QDir::Files);
    while (sizes.hasNext())
        icon.addFile(sizes.next());
    return icon;
}

} // namespace Korvale
