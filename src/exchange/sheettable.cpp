/*
 * SheetLine takes a line's cells as a reader walks its columns left to right. It keeps at most
 * KeptColumns cells, each at most KeptLength units long, and only counts what lies beyond.
 * SheetTable gathers the lines and counts a leading name line and header line, so that isFull
 * allows MaxRows data lines plus one more to report.
 */
#include "sheettable.h"

#include "grid/textlimit.h"
#include "sheetlayout.h"

namespace Korvale {

void SheetLine::take(int column, const QString &text, qsizetype cutCharacters)
{
    // An empty cell that was not cut changes nothing, so columns ends at the last non-empty
    // column.
    if (text.isEmpty() && cutCharacters == 0)
        return;
    columns = column + 1;
    if (cutCharacters > 0 || !text.trimmed().isEmpty())
        hasText = true;
    // Columns past the layout still count toward columns and hasText but are not stored.
    if (column >= KeptColumns)
        return;
    // Skipped columns are padded with empty strings so that an index in cells equals its column.
    while (cells.size() < column)
        cells << QString();
    cells << text;
    if (cutCharacters > 0)
        cutLengths.insert(column, characterCount(text) + cutCharacters);
}

qsizetype SheetLine::cut(QString &text)
{
    if (text.size() <= KeptLength)
        return 0;
    // Counts the part beyond KeptLength with TextLimit's measure before dropping it.
    const qsizetype left = characterCount(QStringView(text).mid(KeptLength));
    text.truncate(KeptLength);
    return left;
}

qsizetype SheetLine::characterCount(QStringView text)
{
    return TextLimit::lengthOf(text);
}

void SheetTable::add(SheetLine line)
{
    const QString head = line.cells.value(0).trimmed();
    // A name line counts only as the first line, and a header only right after the head lines
    // found so far. With both present, m_headLines is 2 and the table is full at 4684 lines.
    if (lines.isEmpty() && head == SheetLayout::nameLabel()) {
        ++m_headLines;
    } else if (!m_headerSeen && lines.size() == m_headLines && head == SheetLayout::timeLabel()) {
        m_headerSeen = true;
        ++m_headLines;
    }
    lines << std::move(line);
}

} // namespace Korvale
