#pragma once

#include "exchangegroup.h"
#include "grid/textlimit.h"
#include "sheettable.h"

#include <QStringList>
#include <optional>

namespace Korvale {

// Turns the lines of one sheet into a group, or says in Chinese, with the sheet and the
// line number, every line that cannot be taken as it stands.
class SheetValidator final
{
public:
    static constexpr int MaxTextLength = TextLimit::MaxLength;

    // The group, or nullopt with the reasons appended to errors.
    static std::optional<ExchangeGroup> read(const SheetTable &table, QStringList &errors);

    // "8:00", "08:00", "08:00:00" or a fraction of a day (0.5 is noon): minutes since
    // midnight, or nullopt when the text is not a valid hour and minute.
    static std::optional<int> minutesOf(const QString &text);
};

} // namespace Korvale
