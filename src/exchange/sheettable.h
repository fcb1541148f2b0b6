#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace Korvale {

// One line of a sheet or a CSV file as read, with the number the operator sees.
struct SheetLine
{
    int number = 0;
    QStringList cells;
};

// The cells of one sheet (or one CSV file) before they are checked.
struct SheetTable
{
    // The sheet's name, or the file's name without its extension: the group's name when
    // the file carries none.
    QString name;
    // Where the lines come from, as messages name it: 工作表“…” or 文件“…”.
    QString place;
    QList<SheetLine> lines;
};

} // namespace Korvale
