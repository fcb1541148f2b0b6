/*
 * Turns a group into the list of text lines that the sheet and CSV formats share. The header has
 * the time label, then a period column and a sound column for each day from Sunday to Saturday: 1
 * + 7 × 2 = 15 cells.
 */
#include "sheetlayout.h"

#include "grid/bellgrid.h"

namespace Korvale {

QStringList SheetLayout::header()
{
    static const QStringList days{QStringLiteral("星期日"), QStringLiteral("星期一"),
                                  QStringLiteral("星期二"), QStringLiteral("星期三"),
                                  QStringLiteral("星期四"), QStringLiteral("星期五"),
                                  QStringLiteral("星期六")};
    QStringList header{timeLabel()};
    for (const QString &day : days)
        header << day + QStringLiteral("节次") << day + QStringLiteral("铃声");
    return header;
}

QList<QStringList> SheetLayout::lines(const ExchangeGroup &group)
{
    QList<QStringList> lines;
    // Reserves room for one line per row plus the name line and the header.
    lines.reserve(static_cast<qsizetype>(group.rows.size()) + 2);
    lines << QStringList{nameLabel(), group.name} << header();
    for (const RowRecord &record : group.rows) {
        QStringList line{record.time};
        for (int w = 0; w < BellGrid::Weekdays; ++w)
            line << record.periods[static_cast<size_t>(w)] << record.sounds[static_cast<size_t>(w)];
        lines << line;
    }
    return lines;
}

} // namespace Korvale
