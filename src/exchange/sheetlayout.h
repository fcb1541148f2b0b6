#pragma once

#include "exchangegroup.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Korvale {

// The layout of one group in a sheet or a CSV file: a line "铃声组" with the full name,
// the header line, then one line per time row: the time, then the period and the sound
// of each weekday from Sunday to Saturday.
class SheetLayout final
{
public:
    static constexpr int ColumnCount = 15;
    static QString nameLabel() { return QStringLiteral("铃声组"); }
    static QString timeLabel() { return QStringLiteral("时间"); }
    static QStringList header();

    // Every line of the group, each exactly ColumnCount cells except the name line.
    static QList<QStringList> lines(const ExchangeGroup &group);
};

} // namespace Korvale
