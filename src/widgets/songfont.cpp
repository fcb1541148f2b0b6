#include "songfont.h"

#include <QFontDatabase>

namespace Korvale {

const QStringList &songFamilies()
{
    static const QStringList families = [] {
        const QStringList wanted{QStringLiteral("宋体"),
                                 QStringLiteral("SimSun"),
                                 QStringLiteral("Noto Sans Mono CJK SC"),
                                 QStringLiteral("Noto Serif CJK SC"),
                                 QStringLiteral("Noto Sans CJK SC"),
                                 QStringLiteral("WenQuanYi Zen Hei")};
        // The families as installed, not as fontconfig's aliases would resolve them: asking
        // for an alias costs as much as the search it would spare.
        const QStringList known = QFontDatabase::families();
        QStringList installed;
        QStringList missing;
        for (const QString &family : wanted)
            (known.contains(family, Qt::CaseInsensitive) ? installed : missing).append(family);
        return installed + missing;
    }();
    return families;
}

} // namespace Korvale
