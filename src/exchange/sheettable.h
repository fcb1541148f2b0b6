#pragma once

#include "grid/textlimit.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace Korvale {

// One line of a sheet or a CSV file as read, with the number the operator sees. Readers
// keep only what a timetable can hold, so that memory follows the cells kept and not the
// size of the file: the layout's columns, and of each cell a little more than a text may
// hold; what lies past that is only counted, for the messages.
struct SheetLine
{
    // The layout's columns.
    static constexpr int KeptColumns = 15;
    // Enough of a cell to tell that it is too long, even in characters of two code units.
    static constexpr qsizetype KeptLength = 2 * TextLimit::MaxLength + 2;

    int number = 0;
    // Up to the last kept cell that is not empty.
    QStringList cells;
    // Up to the last column that is not empty, counting those past the layout.
    int columns = 0;
    // Something other than spaces somewhere on the line.
    bool hasText = false;
    // The whole length, in characters, of each kept cell that was cut short, by column.
    QHash<int, qsizetype> cutLengths;

    // Takes the cell of a column to the right of those taken. cutCharacters counts the
    // characters that were read past the kept text.
    void take(int column, const QString &text, qsizetype cutCharacters = 0);
    // The text cut to what is kept, and the characters left out.
    static qsizetype cut(QString &text);
    static qsizetype characterCount(QStringView text);
};

// The cells of one sheet (or one CSV file) before they are checked.
struct SheetTable
{
    // The rows a group can hold. Readers keep the name line, the header, the rows, and the
    // line after the last row that fits, which is still read so that it can be reported.
    static constexpr int MaxRows = 4681;

    SheetTable(const QString &name, const QString &place) : name(name), place(place) {}

    // The sheet's name, or the file's name without its extension: the group's name when
    // the file carries none.
    QString name;
    // Where the lines come from, as messages name it: 工作表“…” or 文件“…”.
    QString place;
    // Lines without text are left out.
    QList<SheetLine> lines;

    // Keeps a line with text; readers stop once the table is full.
    void add(SheetLine line);
    bool isFull() const { return lines.size() > m_headLines + MaxRows; }

private:
    // The name line and the header line among the lines, as the checks will take them.
    int m_headLines = 0;
    bool m_headerSeen = false;
};

} // namespace Korvale
