/*
 * Checks the lines of one table and, if all are acceptable, builds an ExchangeGroup from them.
 * Each line with text is checked for extra columns and over-long cells. After that it is taken as
 * the name line (only first), the header (only before any data), or a time row that becomes a
 * RowRecord. Errors are collected from every line rather than stopping at the first, except when
 * the row capacity runs out.
 */
#include "sheetvalidator.h"

#include "grid/bellgrid.h"
#include "sheetlayout.h"

#include <QRegularExpression>
#include <cmath>

namespace Korvale {

namespace {

// These checks tie the readers' limits to the layout, to the text length the validator checks, and
// to the grid's row capacity.
static_assert(SheetLine::KeptColumns == SheetLayout::ColumnCount);
// Any cell that is too long, even when every character takes two code units, still keeps more than
// MaxTextLength characters, so the length check sees it.
static_assert(SheetLine::KeptLength >= 2 * SheetValidator::MaxTextLength + 1);
static_assert(SheetTable::MaxRows == BellGrid::MaxRows);

// A cell cut short while reading has its whole length noted.
qsizetype characterCount(const SheetLine &line, int column)
{
    const auto cut = line.cutLengths.constFind(column);
    // A cell cut short while reading reports its recorded full length rather than the length of
    // its kept text.
    return cut != line.cutLengths.cend() ? *cut : SheetLine::characterCount(line.cells.at(column));
}

RowRecord recordOf(int minutes, const QStringList &cells)
{
    RowRecord record;
    // Minutes are written as zero-padded hours and minutes; 485 gives "08:05".
    record.time = QStringLiteral("%1:%2")
                      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    record.timeValue = minutes;
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        // value() yields an empty string for cells missing at the end of a short line.
        record.periods[static_cast<size_t>(w)] = cells.value(1 + 2 * w);
        record.sounds[static_cast<size_t>(w)] = cells.value(2 + 2 * w);
    }
    return record;
}

} // namespace

std::optional<int> SheetValidator::minutesOf(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Accepts one- or two-digit hours, two-digit minutes and an optional ":00" for seconds; "8:5"
    // does not match, and "24:00" fails the range check below.
    static const QRegularExpression clock(QStringLiteral("^([0-9]{1,2}):([0-9]{2})(?::00)?$"));
    if (const QRegularExpressionMatch match = clock.match(trimmed); match.hasMatch()) {
        const int hour = match.captured(1).toInt();
        const int minute = match.captured(2).toInt();
        if (hour > 23 || minute > 59)
            return std::nullopt;
        return 60 * hour + minute;
    }
    // A time cell saved as a number: the fraction of a day.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?$"));
    if (!decimal.match(trimmed).hasMatch())
        return std::nullopt;
    const double day = trimmed.toDouble();
    // Values of 1.0 or more would be a whole day or more and are refused.
    if (!(day >= 0.0 && day < 1.0))
        return std::nullopt;
    // Rounds to the nearest minute: 0.5 gives 720, while 0.9999 gives 1439.856, which rounds to
    // 1440 and is refused just below.
    const int minutes = static_cast<int>(std::lround(day * 24 * 60));
    if (minutes >= 24 * 60)
        return std::nullopt;
    return minutes;
}

std::optional<ExchangeGroup> SheetValidator::read(const SheetTable &table, QStringList &errors)
{
    // Only errors added by this call decide the result, so problems from earlier tables in the
    // same list do not fail this one.
    const qsizetype errorsBefore = errors.size();
    ExchangeGroup group;
    group.name = table.name;
    bool headerSeen = false;
    bool dataSeen = false;
    bool anyLine = false;
    const QString at = table.place + QStringLiteral("第 %1 行");

    for (const SheetLine &line : table.lines) {
        if (!line.hasText)
            continue;
        // "first" means the first line with text, since lines without text are skipped before
        // this.
        const bool first = !anyLine;
        anyLine = true;
        const QString where = at.arg(line.number);

        // Spreadsheet programs keep empty cells to the right of the layout; only text
        // there is wrong.
        const int used = line.columns;
        // Columns past the layout count only when they hold text, because columns stops at the
        // last non-empty one.
        if (used > SheetLayout::ColumnCount) {
            errors << where + QStringLiteral("：有 %1 列，超过了格式的 %2 列。")
                                  .arg(used)
                                  .arg(SheetLayout::ColumnCount);
            continue;
        }
        bool tooLong = false;
        // Every cell is checked, so each over-long cell on the line gets its own message.
        for (int c = 0; c < line.cells.size(); ++c) {
            const qsizetype length = characterCount(line, c);
            if (length > MaxTextLength) {
                errors << where + QStringLiteral("第 %1 列：文字有 %2 个字，超过了 %3 个字。")
                                      .arg(c + 1)
                                      .arg(length)
                                      .arg(MaxTextLength);
                tooLong = true;
            }
        }
        if (tooLong)
            continue;

        const QString head = line.cells.value(0).trimmed();
        // An empty name in the name line keeps the table's own name.
        if (first && head == SheetLayout::nameLabel()) {
            const QString name = line.cells.value(1).trimmed();
            if (!name.isEmpty())
                group.name = name;
            continue;
        }
        // A header line that appears after data is treated as a time row, and its label fails the
        // time check.
        if (!dataSeen && !headerSeen && head == SheetLayout::timeLabel()) {
            headerSeen = true;
            continue;
        }
        dataSeen = true;
        const std::optional<int> minutes = minutesOf(line.cells.value(0));
        if (!minutes) {
            errors << where + QStringLiteral("：时间“%1”无效，应为 0:00 至 23:59 之间的时和分。").arg(head);
            continue;
        }
        // The first row past capacity is reported and reading stops; that is why readers keep one
        // extra line.
        if (static_cast<int>(group.rows.size()) == BellGrid::MaxRows) {
            errors << where + QStringLiteral("：超过了 %1 行，表格放不下。").arg(BellGrid::MaxRows);
            break;
        }
        group.rows.push_back(recordOf(*minutes, line.cells));
    }

    if (!anyLine)
        errors << at.arg(1) + QStringLiteral("：没有内容。");
    if (errors.size() != errorsBefore)
        return std::nullopt;
    return group;
}

} // namespace Korvale
