#pragma once

#include <QString>
#include <QStringList>
#include <array>

namespace Korvale {

class BellGrid;

// The sixteen content fields of one time row, stored as shijian, shijianshu, jieci0..6
// and lingsheng0..6.
struct RowRecord
{
    // "hh:mm".
    QString time;
    // Minutes since midnight, for ordering.
    double timeValue = 0;
    // Period and sound names, Sunday first.
    std::array<QString, 7> periods;
    std::array<QString, 7> sounds;

    // Writing time row r: one-character hour or minute texts are padded to two digits
    // first, so time always has five characters.
    static RowRecord fromGrid(const BellGrid &grid, int r);
    // Reading into time row r: hour = first two characters of time, minute = last two;
    // a program's write (the time rules run, nothing spreads).
    void toGrid(BellGrid &grid, int r) const;

    // The sixteen field names in stored order: shijian, shijianshu, jieci0..6, lingsheng0..6.
    static const QStringList &fieldNames();

    bool operator==(const RowRecord &) const = default;
};

} // namespace Korvale
