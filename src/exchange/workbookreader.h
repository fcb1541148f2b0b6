#pragma once

#include "sheettable.h"

#include <QList>
#include <QString>
#include <optional>

namespace Korvale {

// Reads the sheets of an .xlsx workbook through a real zip library: the workbook's sheet
// list, shared and inline strings, and the cells of every worksheet as text (numbers as
// they are stored, so a time is a fraction of a day).
class WorkbookReader final
{
public:
    // Stops taking lines from a sheet past this many: a group cannot hold more rows, and
    // the line after the last one that fits is still read so it can be reported.
    static constexpr int MaxLines = 4681 + 3;

    std::optional<QList<SheetTable>> read(const QString &path);
    QString errorString() const { return m_error; }

private:
    QString m_error;
};

} // namespace Korvale
