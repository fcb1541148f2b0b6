#pragma once

#include "loudnessmeter.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <optional>

namespace Korvale {

// The loudness of sound files as measured before, so that a bell prepared again from the
// same file only has its samples scaled. A file counts as the same while its path, size and
// modification time are. Safe to use from any thread.
class LoudnessCache final
{
    Q_DISABLE_COPY_MOVE(LoudnessCache)

public:
    struct Key
    {
        QString path;
        qint64 size = -1;
        QDateTime modified;

        bool operator==(const Key &) const = default;
    };

    // More files than two sound folders hold; beyond it the cache starts afresh.
    static constexpr qsizetype MaxEntries = 500;

    LoudnessCache() = default;
    ~LoudnessCache() = default;

    // The one the program's sound players share.
    static LoudnessCache &shared();

    std::optional<LoudnessMeter::Measurement> find(const Key &key) const;
    void insert(const Key &key, const LoudnessMeter::Measurement &measurement);
    qsizetype size() const;

private:
    mutable QMutex m_mutex;
    QHash<QString, std::pair<Key, LoudnessMeter::Measurement>> m_entries;
};

} // namespace Korvale
