#pragma once

#include <QString>

namespace Korvale {

// A temporary file beside a target path, for writers that only take a path: whatever
// is written there replaces the target in one rename on commit(), and is removed if
// commit() never comes. The target is never seen half-written.
class ReplacingFile final
{
    Q_DISABLE_COPY_MOVE(ReplacingFile)

public:
    explicit ReplacingFile(const QString &target);
    ~ReplacingFile();

    // False when no temporary file could be made in the target's folder.
    bool isValid() const { return !m_temporary.isEmpty(); }
    QString temporaryPath() const { return m_temporary; }
    bool commit();
    QString errorString() const { return m_error; }

private:
    QString m_target;
    QString m_temporary;
    QString m_error;
    bool m_committed = false;
};

} // namespace Korvale
