#include "backuparchive.h"

#include "replacingfile.h"
#include "store/database.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace Korvale {

namespace {

const QString soundPrefix = QStringLiteral("mp3/");

QString databaseEntry()
{
    return Database::fileName();
}

// Absolute, or climbing out of the archive's folder through "..".
bool isUnsafe(const QString &entry)
{
    if (entry.startsWith(QLatin1Char('/')) || entry.startsWith(QLatin1Char('\\')) ||
        entry.contains(QLatin1Char('\\')) || (entry.size() >= 2 && entry.at(1) == QLatin1Char(':')))
        return true;
    const QStringList parts = entry.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

bool isSoundEntry(const QString &entry)
{
    if (!entry.startsWith(soundPrefix))
        return false;
    const QString name = entry.mid(soundPrefix.size());
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".");
}

bool copyStream(QIODevice &from, QIODevice &to)
{
    char buffer[64 * 1024];
    for (;;) {
        const qint64 read = from.read(buffer, sizeof buffer);
        if (read < 0)
            return false;
        if (read == 0)
            return true;
        if (to.write(buffer, read) != read)
            return false;
    }
}

bool addFile(QuaZip &zip, const QString &entry, const QString &path)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QuaZipFile target(&zip);
    if (!target.open(QIODevice::WriteOnly, QuaZipNewInfo(entry, path)))
        return false;
    const bool copied = copyStream(source, target);
    target.close();
    return copied && target.getZipError() == ZIP_OK;
}

QString datedCopyPath(const QString &databasePath)
{
    const QFileInfo info(databasePath);
    const QString stem =
        info.dir().filePath(info.completeBaseName() + QLatin1Char('-') +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = stem + QStringLiteral(".mdb");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = stem + QStringLiteral("-%1.mdb").arg(n);
    return path;
}

// The target is replaced in one step, or left as it was.
bool copyReplacing(const QString &from, const QString &to)
{
    ReplacingFile target(to);
    if (!target.isValid())
        return false;
    QFile source(from);
    QFile temporary(target.temporaryPath());
    if (!source.open(QIODevice::ReadOnly) || !temporary.open(QIODevice::WriteOnly) ||
        !copyStream(source, temporary) || !temporary.flush())
        return false;
    temporary.close();
    return target.commit();
}

bool renameOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

BackupArchive::BackupArchive() = default;

BackupArchive::~BackupArchive() = default;

QString BackupArchive::defaultFileName()
{
    return QStringLiteral("铃声备份-%1.zip").arg(QDate::currentDate().toString(Qt::ISODate));
}

bool BackupArchive::write(const QString &zipPath, Database &database, const QString &soundFolder)
{
    m_error.clear();
    const QString failed =
        QStringLiteral("备份失败（磁盘可能已满或文件夹不可写），未写入“%1”。").arg(zipPath);
    QTemporaryDir copyFolder;
    ReplacingFile file(zipPath);
    if (!copyFolder.isValid() || !file.isValid()) {
        m_error = failed;
        return false;
    }
    const QString copy = copyFolder.filePath(databaseEntry());
    if (!database.copyTo(copy)) {
        m_error = QStringLiteral("备份失败：") + database.errorString();
        return false;
    }

    QuaZip zip(file.temporaryPath());
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate)) {
        m_error = failed;
        return false;
    }
    bool written = addFile(zip, databaseEntry(), copy);
    const QFileInfoList sounds = QDir(soundFolder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &sound : sounds) {
        if (!written)
            break;
        if (sound.suffix().compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0)
            written = addFile(zip, soundPrefix + sound.fileName(), sound.filePath());
    }
    zip.close();
    if (!written || zip.getZipError() != ZIP_OK || !file.commit()) {
        m_error = failed;
        return false;
    }
    return true;
}

bool BackupArchive::stage(const QString &zipPath, const QString &workFolder)
{
    m_error.clear();
    m_sounds.clear();
    m_staging.reset();
    const QString name = QFileInfo(zipPath).fileName();
    const QString foreign = QStringLiteral("“%1”不是本程序的备份文件，或已损坏，未作任何修改。").arg(name);

    QuaZip zip(zipPath);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdUnzip)) {
        m_error = foreign;
        return false;
    }
    const QStringList entries = zip.getFileNameList();
    bool hasDatabase = false;
    for (const QString &entry : entries) {
        if (isUnsafe(entry)) {
            m_error =
                QStringLiteral("备份文件“%1”中的“%2”指向备份以外的位置，未作任何修改。").arg(name, entry);
            return false;
        }
        hasDatabase = hasDatabase || entry == databaseEntry();
        if (entry != databaseEntry() && entry != soundPrefix && !isSoundEntry(entry)) {
            m_error = foreign;
            return false;
        }
    }
    if (!hasDatabase) {
        m_error = foreign;
        return false;
    }

    auto staging =
        std::make_unique<QTemporaryDir>(QDir(workFolder).filePath(QStringLiteral(".restore-XXXXXX")));
    if (!staging->isValid() || !QDir(staging->path()).mkdir(QStringLiteral("mp3"))) {
        m_error = QStringLiteral("无法在“%1”中恢复：文件夹不可写。").arg(workFolder);
        return false;
    }
    // Every entry is unpacked, which checks every checksum, before anything is replaced.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString entry = zip.getCurrentFileName();
        if (entry == soundPrefix)
            continue;
        QuaZipFile source(&zip);
        QFile target(staging->filePath(entry));
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
            m_error = foreign;
            return false;
        }
        const bool copied = copyStream(source, target);
        source.close();
        if (!copied || source.getZipError() != UNZ_OK || !target.flush()) {
            m_error = copied ? foreign : QStringLiteral("恢复失败：磁盘可能已满，未作任何修改。");
            return false;
        }
        if (entry != databaseEntry())
            m_sounds << entry.mid(soundPrefix.size());
    }
    if (zip.getZipError() != UNZ_OK) {
        m_error = foreign;
        return false;
    }

    // An empty file would be taken for a missing one and given a fresh schema.
    const QString stagedDatabase = staging->filePath(databaseEntry());
    if (QFileInfo(stagedDatabase).size() == 0) {
        m_error = foreign;
        return false;
    }
    {
        // Opening checks the file and brings an older schema up to this version.
        Database check(stagedDatabase);
        if (!check.open()) {
            m_error = QStringLiteral("备份中的数据库无法使用：") + check.errorString();
            return false;
        }
    }
    m_staging = std::move(staging);
    return true;
}

bool BackupArchive::apply(const QString &databasePath, const QString &soundFolder)
{
    m_error.clear();
    m_keptCopy.clear();
    if (!m_staging) {
        m_error = QStringLiteral("没有可恢复的备份。");
        return false;
    }
    const QString staged = m_staging->filePath(databaseEntry());
    if (QFileInfo::exists(databasePath)) {
        const QString kept = datedCopyPath(databasePath);
        if (!renameOver(databasePath, kept)) {
            m_error = QStringLiteral("无法保留原数据库，未作任何修改。");
            return false;
        }
        m_keptCopy = kept;
    }
    if (!renameOver(staged, databasePath)) {
        if (!m_keptCopy.isEmpty() && renameOver(m_keptCopy, databasePath))
            m_keptCopy.clear();
        m_error = QStringLiteral("无法放入备份的数据库，原数据库未变。");
        return false;
    }

    QStringList failed;
    QDir().mkpath(soundFolder);
    for (const QString &sound : std::as_const(m_sounds)) {
        if (!copyReplacing(m_staging->filePath(soundPrefix + sound), QDir(soundFolder).filePath(sound)))
            failed << sound;
    }
    m_staging.reset();
    if (!failed.isEmpty()) {
        m_error =
            QStringLiteral("数据库已恢复，但这些铃声未能恢复：%1").arg(failed.join(QStringLiteral("、")));
        return false;
    }
    return true;
}

} // namespace Korvale
