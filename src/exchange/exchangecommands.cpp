#include "exchangecommands.h"

#include "backuparchive.h"
#include "exportdialog.h"
#include "filechooser.h"
#include "importdialog.h"
#include "store/database.h"
#include "timetablefile.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <memory>
#include <optional>

namespace Korvale {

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
    const quint64 number = ++m_importsStarted;
    m_window.setCursor(Qt::BusyCursor);
    // The reader touches nothing but the file: the worker shares no object with the window.
    auto read = std::make_shared<ReadImport>(ReadImport{path, std::nullopt, {}});
    QThread *worker = QThread::create([read] {
        TimetableFile file;
        read->groups = file.read(read->path);
        read->error = file.errorString();
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Dropped when the commands are gone before the file is read.
    connect(worker, &QThread::finished, this, [this, read, number] { onImportRead(*read, number); });
    worker->start();
}

void ExchangeCommands::onImportRead(const ReadImport &read, quint64 number)
{
    if (number > m_importsRead)
        m_importsRead = number;
    if (!isReadingImport())
        m_window.unsetCursor();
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
    chooser->setDefaultSuffix(QStringLiteral("zip"));
    connect(chooser, &QFileDialog::fileSelected, this, &ExchangeCommands::backupTo);
}

bool ExchangeCommands::backupTo(const QString &path)
{
    BackupArchive archive;
    if (!archive.write(path, m_database, m_soundFolder)) {
        emit message(archive.errorString(), QMessageBox::Warning);
        return false;
    }
    QString done = QStringLiteral("已备份到“%1”。").arg(path);
    if (!archive.skippedSounds().isEmpty())
        done += QStringLiteral("\n这些铃声超过 %1 MB（或使备份超过 %2 MB），未备份：%3。")
                    .arg(BackupArchive::Limits().sound / BackupArchive::MB)
                    .arg(BackupArchive::Limits().archive / BackupArchive::MB)
                    .arg(archive.skippedSounds().join(QStringLiteral("、")));
    // Sounds left out are worth the operator's notice.
    emit message(done, archive.skippedSounds().isEmpty() ? QMessageBox::Information : QMessageBox::Warning);
    return true;
}

void ExchangeCommands::onRestore()
{
    QFileDialog *chooser = FileChooser::open(&m_window, FileChooser::Mode::Open, QStringLiteral("恢复"),
                                             QStringLiteral("备份文件 (*.zip)"));
    connect(chooser, &QFileDialog::fileSelected, this, &ExchangeCommands::restoreFrom);
}

bool ExchangeCommands::restoreFrom(const QString &path)
{
    if (m_question)
        m_question->close();
    auto archive = std::make_unique<BackupArchive>();
    if (!archive->stage(path, QFileInfo(m_database.filePath()).absolutePath())) {
        emit message(archive->errorString(), QMessageBox::Warning);
        return false;
    }
    QString text =
        QStringLiteral("用“%1”替换全部铃声组和设置吗？\n当前表格中未保存的修改将丢失；现有的数据库会以带"
                       "日期的名字保留在原处。")
            .arg(QFileInfo(path).fileName());
    const QStringList replaced = archive->replacedSounds(m_soundFolder);
    if (!replaced.isEmpty())
        text += QStringLiteral("\n同名的铃声将被替换，原来的也以带日期的名字保留：%1。")
                    .arg(replaced.join(QStringLiteral("、")));
    m_restore = std::move(archive);
    auto *question = new QMessageBox(QMessageBox::Question, QStringLiteral("恢复"), text,
                                     QMessageBox::Yes | QMessageBox::No, &m_window);
    question->setObjectName(QStringLiteral("restoreQuestion"));
    question->button(QMessageBox::Yes)->setText(QStringLiteral("恢复"));
    question->button(QMessageBox::No)->setText(QStringLiteral("取消"));
    question->setDefaultButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::NonModal);
    connect(question, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes)
            applyRestore();
        else
            m_restore.reset();
    });
    m_question = question;
    question->show();
    return true;
}

bool ExchangeCommands::applyRestore()
{
    if (!m_restore)
        return false;
    const std::unique_ptr<BackupArchive> archive = std::move(m_restore);
    emit storeClosing();
    m_database.close();
    const bool applied = archive->apply(m_database.filePath(), m_soundFolder);
    // Whatever happened, the store is taken up again: the backup's database, or the old one.
    const bool reopened = m_database.open();
    // The export dialog lists the old store's groups; an import dialog is checked
    // against them.
    m_export.close();
    m_import.close();
    emit storeReplaced();
    if (!reopened) {
        emit message(m_database.errorString(), QMessageBox::Warning);
        return false;
    }
    if (!applied) {
        emit message(archive->errorString(), QMessageBox::Warning);
        return false;
    }
    QString done = QStringLiteral("已恢复。");
    if (!archive->keptCopy().isEmpty())
        done += QStringLiteral("原数据库保留为“%1”。").arg(QFileInfo(archive->keptCopy()).fileName());
    if (!archive->keptSounds().isEmpty())
        done +=
            QStringLiteral("被替换的铃声保留为：%1。").arg(archive->keptSounds().join(QStringLiteral("、")));
    emit message(done, QMessageBox::Information);
    emit restored();
    return true;
}

} // namespace Korvale
