#include "storeerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <algorithm>
#include <sys/stat.h>

namespace Korvale {

namespace {

// SQLite result codes (primary codes: the driver reports extended ones).
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteReadOnly = 8;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteFull = 13;
constexpr int SqliteCantOpen = 14;
constexpr int SqliteNotADatabase = 26;
constexpr int SqlitePermission = 3;
// Extended code: the file may be written, its folder may not (no journal can be made).
constexpr int SqliteReadOnlyDirectory = SqliteReadOnly | (6 << 8);

// libpq ignores a password file that others may read, and then only says that a password
// was missing: the operator is told which file.
QString exposedPasswordFile()
{
    QString path = qEnvironmentVariable("PGPASSFILE");
    if (path.isEmpty())
        path = QDir::home().filePath(QStringLiteral(".pgpass"));
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || (status.st_mode & 077) == 0)
        return {};
    return path;
}

StoreErrorTexts installedTexts = nullptr;

} // namespace

StoreError StoreError::fromFile(const QSqlError &error, const QString &path, StoreAction action)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    switch (code) {
    case SqliteBusy:
    case SqliteLocked:
        return StoreError(Kind::Busy, action);
    case SqliteReadOnly:
    case SqlitePermission: {
        // SQLite writes its journal beside the file: a folder that takes no new file stops
        // every change even when the file itself may be written.
        const QFileInfo file(path);
        const bool folder = error.nativeErrorCode().toInt() == SqliteReadOnlyDirectory ||
                            (file.isWritable() && !QFileInfo(file.absolutePath()).isWritable());
        return StoreError(folder ? Kind::FolderReadOnly : Kind::FileReadOnly, action);
    }
    case SqliteFull:
        return StoreError(Kind::DiskFull, action);
    case SqliteCantOpen:
        return StoreError(Kind::CannotOpenFile, action);
    case SqliteCorrupt:
    case SqliteNotADatabase:
        return StoreError(Kind::FileDamaged, action);
    default:
        return StoreError(Kind::Failed, action,
                          {error.databaseText().isEmpty() ? error.driverText() : error.databaseText()});
    }
}

StoreError StoreError::fromServer(const QSqlError &error, StoreAction action, bool *connectionGone)
{
    const QString state = error.nativeErrorCode();
    QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    // libpq gives no state when the connection broke or was never made; the connection is
    // then useless and the next command connects again.
    const bool gone =
        state.isEmpty() || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"));
    if (connectionGone)
        *connectionGone = gone;
    // Without a state only libpq's text tells why; it is English or, in a Chinese session,
    // Chinese, and never holds a value of ours.
    const QString lower = state.isEmpty() ? text.toLower() : QString();
    auto says = [&lower](std::initializer_list<const char16_t *> words) {
        return std::any_of(words.begin(), words.end(),
                           [&lower](const char16_t *word) { return lower.contains(QStringView(word)); });
    };
    const bool missing = says({u"does not exist", u"不存在"});
    if (state.startsWith(QLatin1String("28")) || says({u"authentication", u"password", u"pg_hba", u"认证"}) ||
        (missing && says({u"role", u"角色"}))) {
        const QString exposed = exposedPasswordFile();
        return StoreError(Kind::LoginRefused, action,
                          exposed.isEmpty() ? QStringList() : QStringList{exposed});
    }
    if (state == QLatin1String("57014") || says({u"timeout", u"timed out", u"超时"}))
        return StoreError(Kind::NoResponse, action);
    if (state == QLatin1String("3D000") || (missing && says({u"database", u"数据库"})))
        return StoreError(Kind::NoDatabase, action);
    if (gone)
        return StoreError(Kind::CannotConnect, action);
    if (state == QLatin1String("55P03") || state == QLatin1String("40P01") || state == QLatin1String("40001"))
        return StoreError(Kind::Busy, action);
    if (state == QLatin1String("53100"))
        return StoreError(Kind::ServerDiskFull, action);
    if (state == QLatin1String("25006"))
        return StoreError(Kind::ServerReadOnly, action);
    if (state.startsWith(QLatin1String("P0"))) {
        // Raised by a function of the school's own on the server: its words are the reason.
        // libpq's text: "ERROR:  what\n(state)"; the first line's message is enough.
        text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
        static const QRegularExpression severity(QStringLiteral("^[A-Z]+:\\s+"));
        text.remove(severity);
        return StoreError(Kind::Failed, action, {text});
    }
    // The server's own texts are English: the operator reads Chinese, and the code tells
    // the person in charge of the server what happened.
    const QStringList code = state.isEmpty() ? QStringList() : QStringList{state};
    // 3F000: no schema this user may use, so nothing can be found or made.
    if (state == QLatin1String("42501") || state == QLatin1String("3F000"))
        return StoreError(Kind::AccessDenied, action, code);
    if (state.startsWith(QLatin1String("53")))
        return StoreError(Kind::ServerResources, action, code);
    if (state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23")))
        return StoreError(Kind::DataRefused, action, code);
    if (state.startsWith(QLatin1String("42")))
        return StoreError(Kind::TablesMismatch, action, code);
    return StoreError(Kind::ServerFailed, action, code);
}

QString storeErrorText(const StoreError &error)
{
    if (error.isNone())
        return {};
    if (installedTexts)
        return installedTexts(error);
    // Only a program that forgot to install its texts gets here; the failure still shows.
    return QStringLiteral("store error %1 %2")
        .arg(static_cast<int>(error.kind))
        .arg(error.arguments.join(QLatin1Char(' ')));
}

void setStoreErrorTexts(StoreErrorTexts texts)
{
    installedTexts = texts;
}

} // namespace Korvale
