/*
 * Lists every folder's sound names once when built and hands them out in turn, looping back to the
 * first.
 */
#include "soundlist.h"

#include "engine/soundfolders.h"

namespace Korvale {

SoundList::SoundList(const QString &folder) : SoundList(QStringList{folder}) {}

SoundList::SoundList(const QStringList &folders) : m_names(SoundFolders(folders).names()) {}

QString SoundList::next()
{
    if (m_names.isEmpty())
        return {};
    const QString name = m_names.at(m_cursor);
    // With three names the cursor runs 0, 1, 2, 0.
    m_cursor = (m_cursor + 1) % count();
    return name;
}

} // namespace Korvale
