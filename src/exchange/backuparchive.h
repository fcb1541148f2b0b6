#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

namespace Korvale {

class Database;

// A backup: one zip file holding the whole database (a consistent copy taken while the
// program runs) as lzvt.mdb and the operator's own sounds under mp3/.
//
// Restoring goes in two steps so that the operator is asked in between: stage() checks
// the whole file and unpacks it beside the database, changing nothing; apply() then puts
// it in place, keeping the replaced database, and every sound it replaces by another of
// the same name, beside them under a dated name.
//
// What a backup holds is bounded both ways: a backup never holds more than a restore
// takes, and a restore believes no size the zip states without counting as it inflates.
class BackupArchive final
{
    Q_DISABLE_COPY_MOVE(BackupArchive)

public:
    static constexpr qint64 MB = 1024 * 1024;
    struct Limits
    {
        qint64 sound = 100 * MB;
        qint64 database = 512 * MB;
        // Everything inflated together.
        qint64 archive = 2048 * MB;
        // Left free on the disk a restore unpacks to.
        qint64 spareSpace = 100 * MB;
    };

    BackupArchive();
    explicit BackupArchive(const Limits &limits);
    ~BackupArchive();

    // "铃声备份-2026-12-13.zip".
    static QString defaultFileName();

    // Whole or not at all. A sound over the limit is left out and named in skippedSounds().
    bool write(const QString &zipPath, Database &database, const QString &soundFolder);
    // write() in two steps: the consistent copy of the database, on a connection of the
    // thread that runs it, then the zip, written to zipPath (a temporary file the caller puts
    // in place at target). Packing stops early, and fails, once cancelled is set.
    bool copyDatabase(Database &database);
    bool pack(const QString &zipPath, const QString &target, const QString &soundFolder,
              const std::atomic_bool *cancelled = nullptr);
    // The message of a backup that could not be written to target.
    static QString failedMessage(const QString &target);
    QStringList skippedSounds() const { return m_skipped; }

    // Refuses an entry whose path is absolute or leads out of its folder, a link, a file
    // that is not a backup of ours, a damaged one, one past the limits or the free space,
    // and a database that is not a usable one of this or an older schema version.
    // workFolder must be on the database's file system; nothing is left in it on failure.
    bool stage(const QString &zipPath, const QString &workFolder,
               const std::atomic_bool *cancelled = nullptr);
    QStringList stagedSounds() const { return m_sounds; }
    // The staged sounds that would replace a different sound of the same name.
    QStringList replacedSounds(const QString &soundFolder) const;
    // The database must be closed. On failure the old database is back in place.
    bool apply(const QString &databasePath, const QString &soundFolder);
    // Where apply() kept the replaced database; empty when there was none.
    QString keptCopy() const { return m_keptCopy; }
    // The file names under which apply() kept the sounds it replaced.
    QStringList keptSounds() const { return m_keptSounds; }

    QString errorString() const { return m_error; }
    void setErrorString(const QString &error) { m_error = error; }

private:
    Limits m_limits;
    std::unique_ptr<QTemporaryDir> m_copyFolder;
    std::unique_ptr<QTemporaryDir> m_staging;
    QStringList m_skipped;
    QStringList m_sounds;
    QString m_keptCopy;
    QStringList m_keptSounds;
    QString m_error;
};

} // namespace Korvale
