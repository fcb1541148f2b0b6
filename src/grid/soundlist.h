#pragma once

#include <QString>
#include <QStringList>

namespace Korvale {

// The sound names of the sound folders, listed once, and the one cursor that the space
// key of every sound-name box advances.
class SoundList final
{
public:
    SoundList() = default;
    explicit SoundList(const QString &folder);
    // Every folder's names, sorted, each name once.
    explicit SoundList(const QStringList &folders);

    int count() const { return static_cast<int>(m_names.size()); }
    int cursor() const { return m_cursor; }
    const QStringList &names() const { return m_names; }
    // The name under the cursor, advancing it; empty when the list is empty.
    QString next();

private:
    QStringList m_names;
    int m_cursor = 0;
};

} // namespace Korvale
