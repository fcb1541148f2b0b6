#pragma once

#include <QString>
#include <QStringList>
#include <utility>

class QSqlError;

namespace Korvale {

// What an operator action does to the store, as its failure messages say it.
// Record: this PC's bell records, delivered even where it may not otherwise write.
enum class StoreAction { Save, Delete, Record };

// Why the store failed, without the words: the interface layer chooses the operator's text
// from the kind (storeErrorText()), so the store's logic never depends on a wording.
struct StoreError
{
    enum class Kind {
        None,
        // A text a store class composed itself (a name already stored, a missing group).
        Message,
        // Another connection holds a lock, or the file is being replaced: it passes by itself.
        Busy,
        // The file's store: not opened yet, or refused.
        Unavailable,
        FileReadOnly,
        FolderReadOnly,
        DiskFull,
        CannotOpenFile,
        FileUnreadable,
        FileDamaged,
        // Not this program's file, or damaged in its structure: nothing was changed.
        FileUnusable,
        FileNewer,
        // Any other failure the driver reports; arguments: the driver's text.
        Failed,
        // The server's store. LoginRefused's argument, when there is one, is a password
        // file that libpq ignores because others may read it.
        NoDriver,
        LoginRefused,
        NoResponse,
        NoDatabase,
        CannotConnect,
        ServerDiskFull,
        ServerReadOnly,
        // The rest carry the server's error code as their argument, when there is one.
        AccessDenied,
        ServerResources,
        DataRefused,
        TablesMismatch,
        ServerFailed,
        ServerNewer,
        ServerUnusable,
        // Arguments: this program's version, the lowest the server allows to write.
        WriteRefused,
        NoCopyFromServer,
    };

    StoreError() = default;
    explicit StoreError(Kind kind, StoreAction action = StoreAction::Save, QStringList arguments = {})
        : kind(kind), action(action), arguments(std::move(arguments))
    {
    }

    Kind kind = Kind::None;
    // The action that failed, for the kinds whose text names it (无法保存, 无法删除).
    StoreAction action = StoreAction::Save;
    // What the text fills in, in the order its kind says.
    QStringList arguments;

    bool isNone() const { return kind == Kind::None; }
    bool operator==(const StoreError &) const = default;

    static StoreError message(const QString &text)
    {
        return StoreError(Kind::Message, StoreAction::Save, {text});
    }
    // A failed statement or connection of the file (SQLite), whose path tells a read-only
    // folder from a read-only file.
    static StoreError fromFile(const QSqlError &error, const QString &path, StoreAction action);
    // A failed statement or connection of the server (PostgreSQL). connectionGone, when
    // given, is set when the connection is useless and must be made again.
    static StoreError fromServer(const QSqlError &error, StoreAction action, bool *connectionGone = nullptr);
};

// The operator's text for error, empty for none. The interface layer provides the texts
// (see storeerrortexts.cpp); the store only asks for them.
QString storeErrorText(const StoreError &error);
using StoreErrorTexts = QString (*)(const StoreError &);
void setStoreErrorTexts(StoreErrorTexts texts);

} // namespace Korvale
