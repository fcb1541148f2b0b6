#pragma once

#include "exchange/exchangegroup.h"
#include "grid/bellgrid.h"

#include <QStringList>

namespace Korvale::Test {

// A row of the exchange layout: the time, then period and sound for Sunday first.
inline RowRecord exchangeRow(int hour, int minute, const QStringList &cells = {})
{
    RowRecord record;
    record.time =
        QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
    record.timeValue = 60 * hour + minute;
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        record.periods[static_cast<size_t>(w)] = cells.value(2 * w);
        record.sounds[static_cast<size_t>(w)] = cells.value(2 * w + 1);
    }
    return record;
}

// Every kind of text a cell may hold, out of time order, under a 200-character name.
inline ExchangeGroup awkwardGroup()
{
    ExchangeGroup group;
    group.name = QString(199, QChar(0x94C3)) + QLatin1Char('-');
    group.rows.push_back(exchangeRow(
        8, 0,
        {QStringLiteral("第一节"), QStringLiteral("上课"), QStringLiteral("说“你好”, \"quoted\""),
         QStringLiteral("a,b"), QStringLiteral("two\nlines"), QStringLiteral("crlf\r\nend"), QString(),
         QStringLiteral("=SUM(A1:A2)"), QStringLiteral("'apostrophe"), QStringLiteral("''two"),
         QStringLiteral("+1"), QStringLiteral("-x"), QStringLiteral("@at"), QString(200, QLatin1Char('x'))}));
    group.rows.push_back(exchangeRow(7, 5, {QStringLiteral("早读"), QStringLiteral("预")}));
    group.rows.push_back(exchangeRow(0, 0, {}));
    group.rows.push_back(exchangeRow(
        23, 59, {QString(), QString(), QStringLiteral(" 空格 "), QStringLiteral("_x0041_ tab\tend")}));
    return group;
}

} // namespace Korvale::Test
