#include "recordpage.h"

#include "bellrecord.h"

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
    return RecordPage{std::move(*days), std::move(*places), std::move(*entries)};
}

} // namespace Korvale
