#include "soundfolders.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace Korvale {

namespace {

bool liesInside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
}

// The list offers "x" for x.MP3 too, so the file is found whatever the letter case of its
// extension; the exact ".mp3" comes first.
QString withListedExtension(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return path;
    const QString stem = info.fileName().chopped(4);
    const QStringList files = info.dir().entryList(QDir::Files);
    for (const QString &file : files) {
        if (file.size() == stem.size() + 4 && file.startsWith(stem) &&
            file.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
            return info.dir().filePath(file);
    }
    return path;
}

} // namespace

SoundFolders::SoundFolders(const QStringList &folders) : m_folders(folders) {}

QStringList SoundFolders::names() const
{
    QStringList all;
    for (const QString &folder : m_folders)
        all += namesIn(folder);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

SoundFolders::Lookup SoundFolders::find(const QString &soundName) const
{
    // A refused name says so even when another folder merely lacks it: the operator
    // must learn that the name itself is wrong.
    bool refused = m_folders.isEmpty();
    for (const QString &folder : m_folders) {
        const QString path = pathInside(folder, soundName);
        if (path.isEmpty())
            refused = true;
        else if (QFileInfo(path).isFile())
            return {Status::Found, path};
    }
    return {refused ? Status::Outside : Status::Missing, {}};
}

QString SoundFolders::pathInside(const QString &folder, const QString &soundName)
{
    if (folder.isEmpty())
        return {};
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QString path = QDir::cleanPath(clean + QLatin1Char('/') + soundName + QStringLiteral(".mp3"));
    if (!liesInside(path, clean))
        return {};
    path = withListedExtension(path);
    // A link inside the folder must not lead out of it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && !liesInside(canonical, QDir(clean).canonicalPath()))
        return {};
    return canonical.isEmpty() ? path : canonical;
}

QStringList SoundFolders::namesIn(const QString &folder)
{
    QStringList names;
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &file : files) {
        if (file.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
            names.append(file.chopped(4));
    }
    return names;
}

} // namespace Korvale
