#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace Korvale {

class Database;

// A backup: one zip file holding the whole database (a consistent copy taken while the
// program runs) as lzvt.mdb and the operator's own sounds under mp3/.
//
// Restoring goes in two steps so that the operator is asked in between: stage() checks
// the whole file and unpacks it beside the database, changing nothing; apply() then puts
// it in place, keeping the replaced database beside it under a dated name.
class BackupArchive final
{
    Q_DISABLE_COPY_MOVE(BackupArchive)

public:
    BackupArchive();
    ~BackupArchive();

    // "铃声备份-2026-12-13.zip".
    static QString defaultFileName();

    // Whole or not at all.
    bool write(const QString &zipPath, Database &database, const QString &soundFolder);

    // Refuses an entry whose path is absolute or leads out of its folder, a file that is
    // not a backup of ours, a damaged one, and a database that is not a usable one of this
    // or an older schema version. workFolder must be on the database's file system.
    bool stage(const QString &zipPath, const QString &workFolder);
    QStringList stagedSounds() const { return m_sounds; }
    // The database must be closed. On failure the old database is back in place.
    bool apply(const QString &databasePath, const QString &soundFolder);
    // Where apply() kept the replaced database; empty when there was none.
    QString keptCopy() const { return m_keptCopy; }

    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QTemporaryDir> m_staging;
    QStringList m_sounds;
    QString m_keptCopy;
    QString m_error;
};

} // namespace Korvale
