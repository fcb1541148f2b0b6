#pragma once

#include "widgets/fixeddialog.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include <QMessageBox>
#include <QProgressDialog>

namespace Korvale {

class BackupArchive;
class BellGrid;
class Database;
class ExportDialog;
class GroupSession;
class ImportDialog;

// The entries of the menu "数据": export, import, backup and restore. Results and
// failures go out as a message; after a restore the store holds other groups and
// settings, which storeReplaced() tells the program.
class ExchangeCommands final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExchangeCommands)

public:
    ExchangeCommands(QWidget &window, BellGrid &grid, GroupSession &session, Database &database,
                     const QString &soundFolder, QObject *parent = nullptr);
    ~ExchangeCommands() override;

    void onExport();
    void onImport();
    void onBackup();
    void onRestore();

    // The steps after a file has been chosen. The file is read and checked on a worker
    // thread while the window shows that it is busy; importRead() tells when it is done,
    // with the import dialog open or the refusal told. A later file supersedes one still
    // being read.
    void importFile(const QString &path);
    bool isReadingImport() const { return m_importsRead != m_importsStarted; }
    // The database is copied and zipped on a worker, over a connection of its own, under a
    // progress dialog with 取消; backupWritten() tells the outcome.
    void backupTo(const QString &path);
    // Checks and unpacks the backup on a worker under a progress dialog with 取消; when it
    // can be restored, asks before anything is replaced. restoreChecked() tells the outcome.
    void restoreFrom(const QString &path);
    // Puts the checked backup in place on a worker, once every holder of the file has let go
    // (storeClosing(), then the store release), and opens the store again; storeReplaced()
    // follows, and restored() when the backup is in place.
    void applyRestore();
    // Asked after storeClosing() with a function to call, on this thread, once whatever
    // holds the file on other threads has let go of it; by default the file is replaced at once.
    using StoreRelease = std::function<void(std::function<void()> released)>;
    void setStoreRelease(StoreRelease release);

    ExportDialog *exportDialog() const;
    ImportDialog *importDialog() const;
    QMessageBox *restoreQuestion() const { return m_question.data(); }
    // While a backup is written or a restore checked.
    QProgressDialog *progressDialog() const { return m_progress.data(); }

signals:
    // A failure, or with the information icon the outcome of a command that succeeded.
    void message(const QString &text, QMessageBox::Icon icon);
    // The database file is about to be replaced: every other connection to it must go.
    void storeClosing();
    void storeReplaced();
    void importRead();
    // A backup has replaced the store; follows storeReplaced().
    void restored();
    // False also when the operator cancelled.
    void backupWritten(bool written);
    void restoreChecked(bool restorable);

private:
    struct ReadImport;
    struct ArchiveJob;
    void onImportRead(const ReadImport &read, quint64 number);
    void onBackupPacked(ArchiveJob &job, const QString &path);
    void onRestoreStaged(ArchiveJob &job, const QString &path);
    void askRestore(const QString &path, const QStringList &replacedSounds);
    void swapFiles(const std::shared_ptr<BackupArchive> &archive);
    void onFilesSwapped(const BackupArchive &archive, bool applied);
    void startProgress(const QString &label, const std::shared_ptr<ArchiveJob> &job);
    void endProgress();
    // The window's pointer shows work under way while any is.
    void setBusy(bool busy);

    QWidget &m_window;
    BellGrid &m_grid;
    GroupSession &m_session;
    Database &m_database;
    QString m_soundFolder;
    DialogSlot<ExportDialog> m_export;
    DialogSlot<ImportDialog> m_import;
    QPointer<QMessageBox> m_question;
    std::unique_ptr<BackupArchive> m_restore;
    StoreRelease m_release;
    QPointer<QProgressDialog> m_progress;
    int m_busy = 0;
    quint64 m_importsStarted = 0;
    quint64 m_importsRead = 0;
};

} // namespace Korvale
