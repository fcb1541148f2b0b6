#pragma once

#include <QString>
#include <QStringList>

namespace Korvale {

// The sound names of the mp3 folder, listed once, and the one cursor that the space
// key of every sound-name box advances.
class SoundList final
{
public:
    SoundList() = default;
    explicit SoundList(const QString &folder);

    // Files whose names end in ".mp3" in any letter case, sorted by name; a sound name
    // is the file name without its last four characters.
    static QStringList soundNames(const QString &folder);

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
