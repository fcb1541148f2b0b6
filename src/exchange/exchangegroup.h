#pragma once

#include "store/rowrecord.h"

#include <QString>
#include <vector>

namespace Korvale {

// One bell group as it travels through a file: its full name and its rows in order.
struct ExchangeGroup
{
    QString name;
    std::vector<RowRecord> rows;

    bool operator==(const ExchangeGroup &) const = default;
};

} // namespace Korvale
