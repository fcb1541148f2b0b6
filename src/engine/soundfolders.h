#pragma once

#include <QString>
#include <QStringList>

namespace Korvale {

// The folders that sounds are played from, in order of precedence: an installed program
// looks in the user's own folder first and then in the shipped one, a portable program
// has only its own mp3 folder.
class SoundFolders final
{
public:
    enum class Status { Found, Outside, Missing };

    struct Lookup
    {
        Status status = Status::Missing;
        QString filePath;
    };

    SoundFolders() = default;
    explicit SoundFolders(const QStringList &folders);

    const QStringList &folders() const { return m_folders; }

    // The sound names of every folder, sorted, each name once.
    QStringList names() const;
    // The first folder holding <name>.mp3 inside itself wins. Otherwise Outside when the
    // name (or a link it names) leaves any folder, Missing when no folder has the file.
    Lookup find(const QString &soundName) const;

    // folder/<name>.mp3 when that path, with links resolved, lies inside the folder;
    // empty otherwise ("../x" never leaves the folder).
    static QString pathInside(const QString &folder, const QString &soundName);
    // Files whose names end in ".mp3" in any letter case; a sound name is the file name
    // without its last four characters.
    static QStringList namesIn(const QString &folder);

private:
    QStringList m_folders;
};

} // namespace Korvale
