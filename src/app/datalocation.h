#pragma once

#include <QString>
#include <QStringList>

namespace Korvale {

// Where the program keeps its database and finds its sounds. A portable program (a build
// folder, a copied folder, any folder that already holds lzvt.mdb) keeps everything
// beside its executable. An installed program (<prefix>/bin with <prefix>/share/korvale
// beside it) keeps lzvt.mdb in the user's data folder, with the user's own mp3 folder
// there, and plays the shipped sounds of <prefix>/share/korvale/mp3 as well. The layout
// decides, not whether the folder is writable: root may write anywhere.
class DataLocation final
{
public:
    // userDataDir is QStandardPaths::AppDataLocation in the running program.
    DataLocation(const QString &executableDir, const QString &userDataDir);

    // For the running executable and the present user.
    static DataLocation forThisProgram();

    static bool isInstalledLayout(const QString &executableDir);

    bool isInstalled() const { return m_installed; }
    // The executable's folder; the autostart entry starts the program from there.
    QString programDir() const { return m_programDir; }
    // The folder holding lzvt.mdb.
    QString dataDir() const;
    QString databasePath() const;
    // Looked up in this order: an installed program's user folder wins over the shipped one.
    QStringList soundFolders() const;
    // Where the operator adds sounds of their own.
    QString userSoundFolder() const;

    // Creates an installed program's data folder and the user's mp3 folder in it, so the
    // database can be created and the operator sees where sounds go. A failure shows later,
    // when the database cannot be opened.
    void prepare() const;

private:
    QString m_programDir;
    QString m_userDataDir;
    bool m_installed = false;
};

} // namespace Korvale
