#include "soundlist.h"

#include <QDir>

namespace Korvale {

SoundList::SoundList(const QString &folder) : m_names(soundNames(folder)) {}

QStringList SoundList::soundNames(const QString &folder)
{
    QStringList names;
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &file : files) {
        if (file.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
            names.append(file.chopped(4));
    }
    return names;
}

QString SoundList::next()
{
    if (m_names.isEmpty())
        return {};
    const QString name = m_names.at(m_cursor);
    m_cursor = (m_cursor + 1) % count();
    return name;
}

} // namespace Korvale
