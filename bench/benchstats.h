#pragma once

#include <algorithm>
#include <vector>

namespace Korvale::Bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The middle and the worst of several measurements; -1 for both when there are none.
struct Spread
{
    double median = 0;
    double worst = 0;
};

inline Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {-1, -1};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

} // namespace Korvale::Bench
