#pragma once

#include <QString>
#include <QStringList>

namespace Korvale {

// Sheet names a workbook accepts: 1 to 31 characters, none of [ ] : * ? / \, not starting
// or ending with an apostrophe, unique regardless of case. A group's name that breaks a
// rule gets a shortened or changed name; the full name stands in the sheet's first line.
class SheetNames final
{
public:
    static constexpr int MaxLength = 31;

    static bool isValid(const QString &name);
    // One valid sheet name per group name, in order, no two alike regardless of case.
    static QStringList forGroups(const QStringList &groupNames);
};

} // namespace Korvale
