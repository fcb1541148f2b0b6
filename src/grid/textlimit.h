#pragma once

#include <QStringView>

namespace Korvale {

// Group names and the texts of periods and sounds: one limit wherever they enter (the
// grid, the name boxes, a file, the server), so that any grid goes out to a file and comes
// back the same.
class TextLimit final
{
public:
    static constexpr int MaxLength = 200;

    // In characters: a character outside the Basic Multilingual Plane counts once.
    static qsizetype lengthOf(QStringView text)
    {
        qsizetype count = 0;
        for (const QChar c : text) {
            if (!c.isLowSurrogate())
                ++count;
        }
        return count;
    }
    static bool fits(QStringView text) { return text.size() <= MaxLength || lengthOf(text) <= MaxLength; }
};

} // namespace Korvale
