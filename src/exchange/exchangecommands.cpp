/*
 * Carries out the data menu's commands on the window's thread, handing slow file work to workers
 * through WorkerRun and StoreWork and taking the results back in the on* callbacks. Each import is
 * numbered so that only the latest read opens a dialog. A backup or restore keeps an ArchiveJob
 * shared with its worker, whose cancelled flag the progress dialog's 取消 sets. While m_progress is
 * set, no second backup or restore starts, and m_busy counts all work under way for the busy
 * pointer. A restore goes in order: stage on a worker, ask, close the store, wait for the release,
 * apply on a worker, reopen.
 */
#include "exchangecommands.h"

#include "backuparchive.h"
#include "exportdialog.h"
#include "filechooser.h"
#include "importdialog.h"
#include "replacingfile.h"
#include "store/database.h"
#include "store/storework.h"
#include "timetablefile.h"
#include "workerrun.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <atomic>
#include <memory>
#include <optional>

namespace Korvale {

// The state of one backup or restore, held by shared_ptr in both the worker's lambda and the
// callback so that it lives until both are done. cancelled is atomic because the worker reads it
// while the dialog's 取消 sets it; succeeded and replacedSounds are written by the worker and read
// in the callback.
struct ExchangeCommands::ArchiveJob
{
    std::unique_ptr<BackupArchive> archive = std::make_unique<BackupArchive>();
    std::unique_ptr<ReplacingFile> file;
    std::atomic_bool cancelled{false};
    bool succeeded = false;
    QStringList replacedSounds;
};

ExchangeCommands::ExchangeCommands(QWidget &window, BellGrid &grid, GroupSession &session, Database &database,
                                   const QString &soundFolder, QObject *parent)
    : QObject(parent), m_window(window), m_grid(grid), m_session(session), m_database(database),
      m_soundFolder(soundFolder)
{
}

ExchangeCommands::~ExchangeCommands()
{
    m_export.close();
    m_import.close();
    if (m_question)
        m_question->close();
    // The work goes on to its end without a receiver; what it leaves goes with it.
    if (m_progress)
        m_progress->deleteLater();
}

ExportDialog *ExchangeCommands::exportDialog() const
{
    return m_export.current();
}

ImportDialog *ExchangeCommands::importDialog() const
{
    return m_import.current();
}

void ExchangeCommands::onExport()
{
    m_export.open([this] { return new ExportDialog(m_grid, m_session, &m_window); });
}

void ExchangeCommands::onImport()
{
    QFileDialog *chooser = FileChooser::open(&m_window, FileChooser::Mode::Open, QStringLiteral("导入"),
                                             QStringLiteral("铃声表格 (*.xlsx *.csv);;所有文件 (*)"));
    // The import starts only once a file is chosen; a chooser closed without a choice emits no
    // fileSelected, so nothing happens.
    connect(chooser, &QFileDialog::fileSelected, this, &ExchangeCommands::importFile);
}

struct ExchangeCommands::ReadImport
{
    QString path;
    std::optional<std::vector<ExchangeGroup>> groups;
    QString error;
};

void ExchangeCommands::importFile(const QString &path)
{
    // For example, choosing A and then B gives them 1 and 2; when A's read comes back with 1 while
    // m_importsStarted is 2, it is dropped, and B's read opens the dialog.
    const quint64 number = ++m_importsStarted;
    // Matched by one setBusy(false) in onImportRead for every read, superseded or not.
    setBusy(true);
    // The reader touches nothing but the file: the worker shares no object with the window.
    auto read = std::make_shared<ReadImport>(ReadImport{path, std::nullopt, {}});
    WorkerRun::start(
        this,
        [read] {
            TimetableFile file;
            read->groups = file.read(read->path);
            read->error = file.errorString();
        },
        [this, read, number] { onImportRead(*read, number); });
}

void ExchangeCommands::onImportRead(const ReadImport &read, quint64 number)
{
    setBusy(false);
    // Keeps the highest number that has come back, so a read finishing late cannot lower it, and
    // isReadingImport() turns false only once the latest read is back.
    if (number > m_importsRead)
        m_importsRead = number;
    // A file chosen later is read instead.
    if (number != m_importsStarted)
        return;
    if (!read.groups) {
        emit message(read.error, QMessageBox::Warning);
        emit importRead();
        return;
    }
    // A new file replaces what an open import dialog held.
    m_import.close();
    ImportDialog *dialog = m_import.open([&] {
        return new ImportDialog(m_session, *read.groups, QFileInfo(read.path).fileName(), &m_window);
    });
    connect(dialog, &ImportDialog::imported, this, [this](const QStringList &names) {
        emit message(QStringLiteral("已导入铃声组：%1。可从“铃声组”→“打开”打开。")
                         .arg(names.join(QStringLiteral("、"))),
                     QMessageBox::Information);
    });
    emit importRead();
}

void ExchangeCommands::onBackup()
{
    QFileDialog *chooser =
        FileChooser::open(&m_window, FileChooser::Mode::Save, QStringLiteral("备份"),
                          QStringLiteral("备份文件 (*.zip)"), BackupArchive::defaultFileName());
    // Added when the operator types a name without a suffix.
    chooser->setDefaultSuffix(QStringLiteral("zip"));
    connect(chooser, &QFileDialog::fileSelected, this, &ExchangeCommands::backupTo);
}

void ExchangeCommands::setBusy(bool busy)
{
    // A count, not a flag, because an import read and a backup can overlap. For example, import
    // gives 1 and sets the cursor, backup gives 2, import ends at 1 and the cursor stays, and
    // backup ends at 0 and unsets it.
    m_busy += busy ? 1 : -1;
    if (busy && m_busy == 1)
        m_window.setCursor(Qt::BusyCursor);
    else if (!busy && m_busy == 0)
        m_window.unsetCursor();
}

void ExchangeCommands::startProgress(const QString &label, const std::shared_ptr<ArchiveJob> &job)
{
    // A range of 0 to 0 makes the bar show busy instead of a percentage.
    auto *progress = new QProgressDialog(label, QStringLiteral("取消"), 0, 0, &m_window);
    progress->setObjectName(QStringLiteral("exchangeProgress"));
    progress->setWindowTitle(QStringLiteral("Korvale"));
    progress->setWindowModality(Qt::NonModal);
    // Work of a moment shows no window.
    progress->setMinimumDuration(500);
    // The dialog is the context, so this connection goes once endProgress deletes the dialog; the
    // job stays alive while the dialog does.
    connect(progress, &QProgressDialog::canceled, progress, [job] { job->cancelled = true; });
    // While this is set, backupTo, restoreFrom and applyRestore start no other job.
    m_progress = progress;
    setBusy(true);
}

void ExchangeCommands::endProgress()
{
    setBusy(false);
    // Deleted, not closed: closing would count as 取消.
    if (m_progress)
        m_progress->deleteLater();
    // Cleared at once rather than when deleteLater runs, so a new command can start right after.
    m_progress = nullptr;
}

void ExchangeCommands::backupTo(const QString &path)
{
    // One backup or restore at a time.
    if (m_progress) {
        // A second command only brings the running one's dialog forward; nothing is queued.
        m_progress->raise();
        return;
    }
    auto job = std::make_shared<ArchiveJob>();
    job->file = std::make_unique<ReplacingFile>(path);
    // Fails before any progress or busy state is set, so there is nothing to undo.
    if (!job->file->isValid()) {
        emit message(BackupArchive::failedMessage(path), QMessageBox::Warning);
        emit backupWritten(false);
        return;
    }
    startProgress(QStringLiteral("正在备份到“%1”……").arg(QFileInfo(path).fileName()), job);
    // The consistent copy of a large file takes seconds too: on the worker's own connection.
    StoreWork::run(
        StorePlace::fileWorker(m_database.filePath()), this,
        [job, path, soundFolder = m_soundFolder](Database &database) {
            // pack runs only when copyDatabase succeeded; both use the Database the store work
            // passes in, on the worker.
            job->succeeded =
                job->archive->copyDatabase(database) &&
                job->archive->pack(job->file->temporaryPath(), path, soundFolder, &job->cancelled);
            return std::optional<bool>(job->succeeded);
        },
        [this, job, path](const StoreAnswer<bool> &copied) {
            // When the store work gives no value, its error becomes the archive's, so
            // onBackupPacked shows the archive's error in both cases.
            if (!copied.value)
                job->archive->setErrorString(QStringLiteral("备份失败：") + copied.error);
            onBackupPacked(*job, path);
        });
}

void ExchangeCommands::onBackupPacked(ArchiveJob &job, const QString &path)
{
    endProgress();
    // Put in place here, on the window's thread, so that a 取消 up to now leaves nothing.
    if (job.cancelled || !job.succeeded || !job.file->commit()) {
        // A cancel was the operator's choice and gets no warning. A zip that packed but would not
        // commit gets the target's failure message, and any other failure gets the archive's own
        // error.
        if (!job.cancelled)
            emit message(job.succeeded ? BackupArchive::failedMessage(path) : job.archive->errorString(),
                         QMessageBox::Warning);
        job.file.reset();
        emit backupWritten(false);
        return;
    }
    const QStringList skipped = job.archive->skippedSounds();
    QString done = QStringLiteral("已备份到“%1”。").arg(path);
    // The numbers come from a default Limits, 100 and 2048 MB, as the job's archive is made with
    // the default constructor.
    if (!skipped.isEmpty())
        done += QStringLiteral("\n这些铃声超过 %1 MB（或使备份超过 %2 MB），未备份：%3。")
                    .arg(BackupArchive::Limits().sound / BackupArchive::MB)
                    .arg(BackupArchive::Limits().archive / BackupArchive::MB)
                    .arg(skipped.join(QStringLiteral("、")));
    // Sounds left out are worth the operator's notice.
    emit message(done, skipped.isEmpty() ? QMessageBox::Information : QMessageBox::Warning);
    emit backupWritten(true);
}

void ExchangeCommands::onRestore()
{
    QFileDialog *chooser = FileChooser::open(&m_window, FileChooser::Mode::Open, QStringLiteral("恢复"),
                                             QStringLiteral("备份文件 (*.zip)"));
    connect(chooser, &QFileDialog::fileSelected, this, &ExchangeCommands::restoreFrom);
}

void ExchangeCommands::restoreFrom(const QString &path)
{
    if (m_progress) {
        m_progress->raise();
        return;
    }
    // Only one staged restore waits for an answer: a question still open for an earlier one is
    // closed.
    if (m_question)
        m_question->close();
    auto job = std::make_shared<ArchiveJob>();
    startProgress(QStringLiteral("正在检查“%1”……").arg(QFileInfo(path).fileName()), job);
    WorkerRun::start(
        this,
        [job, path, workFolder = QFileInfo(m_database.filePath()).absolutePath(),
         soundFolder = m_soundFolder] {
            job->succeeded = job->archive->stage(path, workFolder, &job->cancelled);
            // Also on the worker, since it looks at the files in the sound folder.
            if (job->succeeded)
                job->replacedSounds = job->archive->replacedSounds(soundFolder);
        },
        [this, job, path] { onRestoreStaged(*job, path); });
}

void ExchangeCommands::onRestoreStaged(ArchiveJob &job, const QString &path)
{
    endProgress();
    if (job.cancelled || !job.succeeded) {
        if (!job.cancelled)
            emit message(job.archive->errorString(), QMessageBox::Warning);
        // Whatever was unpacked goes now.
        job.archive.reset();
        emit restoreChecked(false);
        return;
    }
    // The staged archive and its unpacked files wait here until the question is answered.
    m_restore = std::move(job.archive);
    askRestore(path, job.replacedSounds);
    emit restoreChecked(true);
}

void ExchangeCommands::askRestore(const QString &path, const QStringList &replacedSounds)
{
    QString text =
        QStringLiteral("用“%1”替换全部铃声组和设置吗？\n当前表格中未保存的修改将丢失；现有的数据库会以带"
                       "日期的名字保留在原处。")
            .arg(QFileInfo(path).fileName());
    if (!replacedSounds.isEmpty())
        text += QStringLiteral("\n同名的铃声将被替换，原来的也以带日期的名字保留：%1。")
                    .arg(replacedSounds.join(QStringLiteral("、")));
    auto *question = new QMessageBox(QMessageBox::Question, QStringLiteral("恢复"), text,
                                     QMessageBox::Yes | QMessageBox::No, &m_window);
    question->setObjectName(QStringLiteral("restoreQuestion"));
    question->button(QMessageBox::Yes)->setText(QStringLiteral("恢复"));
    question->button(QMessageBox::No)->setText(QStringLiteral("取消"));
    // No is the default, so Enter does not replace the store.
    question->setDefaultButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal, so a backup can be started while the question is open; applyRestore checks for
    // that.
    question->setWindowModality(Qt::NonModal);
    connect(question, &QMessageBox::finished, this, [this](int answer) {
        // Any other answer, closing the box included, drops the staged archive.
        if (answer == QMessageBox::Yes)
            applyRestore();
        else
            m_restore.reset();
    });
    m_question = question;
    question->show();
}

void ExchangeCommands::setStoreRelease(StoreRelease release)
{
    m_release = std::move(release);
}

void ExchangeCommands::applyRestore()
{
    if (!m_restore)
        return;
    // Moved out first so that m_restore is empty after every return below; a refused restore must
    // be checked again. Both the release callback and the worker hold the archive through this
    // shared_ptr.
    std::shared_ptr<BackupArchive> archive = std::move(m_restore);
    // A backup begun while the question was open reads the file that would be replaced.
    if (m_progress) {
        // The staged archive goes when archive leaves scope here.
        emit message(QStringLiteral("正在备份，未恢复。请在备份完成后再恢复。"), QMessageBox::Warning);
        return;
    }
    // Past the question there is no 取消: the swap is all or nothing, and short.
    auto *progress = new QProgressDialog(QStringLiteral("正在恢复……"), QString(), 0, 0, &m_window);
    progress->setObjectName(QStringLiteral("exchangeProgress"));
    progress->setWindowTitle(QStringLiteral("Korvale"));
    progress->setWindowModality(Qt::NonModal);
    // With no cancel button the dialog offers no 取消 at all.
    progress->setCancelButton(nullptr);
    progress->setMinimumDuration(500);
    m_progress = progress;
    setBusy(true);
    // Emitted before the database closes, so that listeners let go of their connections first.
    emit storeClosing();
    m_database.closeForReplacement();
    // The other holders of the file (the record's writer) let go before it is replaced.
    const QPointer<ExchangeCommands> self(this);
    const auto released = [self, archive] {
        if (self)
            self->swapFiles(archive);
    };
    if (m_release)
        m_release(released);
    else
        released();
}

void ExchangeCommands::swapFiles(const std::shared_ptr<BackupArchive> &archive)
{
    // Shared so that the worker's result reaches the callback.
    auto applied = std::make_shared<bool>(false);
    WorkerRun::start(
        this,
        [archive, applied, databasePath = m_database.filePath(), soundFolder = m_soundFolder] {
            *applied = archive->apply(databasePath, soundFolder);
        },
        [this, archive, applied] { onFilesSwapped(*archive, *applied); });
}

void ExchangeCommands::onFilesSwapped(const BackupArchive &archive, bool applied)
{
    // Matches the setBusy(true) and m_progress of applyRestore.
    endProgress();
    // Whatever happened, the store is taken up again: the backup's database, or the old one.
    const bool reopened = m_database.open();
    // The export dialog lists the old store's groups; an import dialog is checked
    // against them.
    m_export.close();
    m_import.close();
    emit storeReplaced();
    // When the store does not open, only that error is told, whether or not the swap worked.
    if (!reopened) {
        emit message(m_database.errorString(), QMessageBox::Warning);
        return;
    }
    if (!applied) {
        emit message(archive.errorString(), QMessageBox::Warning);
        return;
    }
    QString done = QStringLiteral("已恢复。");
    // Empty when there was no database to replace, and then none is named.
    if (!archive.keptCopy().isEmpty())
        done += QStringLiteral("原数据库保留为“%1”。").arg(QFileInfo(archive.keptCopy()).fileName());
    if (!archive.keptSounds().isEmpty())
        done +=
            QStringLiteral("被替换的铃声保留为：%1。").arg(archive.keptSounds().join(QStringLiteral("、")));
    emit message(done, QMessageBox::Information);
    // Only when the backup is in place, after storeReplaced().
    emit restored();
}

} // namespace Korvale
