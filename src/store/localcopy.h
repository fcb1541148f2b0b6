#pragma once

#include <QString>
#include <optional>
#include <utility>

namespace Korvale {

// The one rule by which a PC that uses the shared server falls back on what it keeps of it
// in its own file: a read that failed because the server could not be reached (it is away,
// or its answer never came) is answered from this PC's copy, when one is kept. A read the
// server itself refused is not: the copy may be older than what refused it.
class LocalCopy final
{
public:
    template <typename T> struct Answer
    {
        std::optional<T> value;
        // Why the server did not answer, also when the copy did.
        QString error;
        bool fromCopy = false;
    };

    // read: what the server answered, nullopt on a failure (error says why); away: it could
    // not be reached; readCopy() -> std::optional<T>: this PC's copy, nullopt when none is kept.
    template <typename T, typename ReadCopy>
    static Answer<T> answer(std::optional<T> read, QString error, bool away, ReadCopy readCopy)
    {
        if (read || !away)
            return {std::move(read), std::move(error), false};
        std::optional<T> copy = readCopy();
        const bool fromCopy = copy.has_value();
        return {std::move(copy), std::move(error), fromCopy};
    }
};

} // namespace Korvale
