#pragma once

#include "sheettable.h"

#include <QList>
#include <QString>
#include <optional>

namespace Korvale {

// Reads the sheets of an .xlsx workbook through a real zip library: the workbook's sheet
// list, shared and inline strings, and the cells of every worksheet as text (numbers as
// they are stored, so a time is a fraction of a day). The parts are read as they inflate;
// a worksheet named by several sheets is read once.
class WorkbookReader final
{
public:
    // The parts read, inflated, together: no timetable comes near this.
    static constexpr qint64 MaxInflatedSize = 64 * 1024 * 1024;

    std::optional<QList<SheetTable>> read(const QString &path);
    QString errorString() const { return m_error; }

private:
    QString m_error;
};

} // namespace Korvale
