#include "recordpage.h"

#include "bellrecord.h"

#include <algorithm>

namespace Korvale {

std::optional<RecordPage> RecordPage::read(BellRecord &record, const QDate &day, const QString &place)
{
    auto days = record.days();
    if (!days)
        return std::nullopt;
    auto places = record.places();
    if (!places)
        return std::nullopt;
    auto entries = record.entries(day, place);
    if (!entries)
        return std::nullopt;
    // By the moment each entry stands for, newest first: the order of writing differs from
    // it after a restore, a clock set back or records brought from another PC. Entries of
    // one moment keep the order they were written in.
    std::stable_sort(entries->begin(), entries->end(), [](const RecordEntry &a, const RecordEntry &b) {
        if (a.date != b.date)
            return a.date > b.date;
        return a.time > b.time;
    });
    return RecordPage{std::move(*days), std::move(*places), std::move(*entries)};
}

} // namespace Korvale
