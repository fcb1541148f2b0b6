#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace Korvale {

class Database;
struct ExchangeGroup;
struct RowRecord;

// The stored bell groups: table lingshengzu (names, in the order of adding) and
// baocun (one row record per time row). Every value goes in as a bound parameter,
// every operation is one transaction, and a failure leaves the store as it was.
// On the server, changes of one group by several PCs take turns, each change is announced
// on commit with changePayload(), and the scratch group is refused.
class GroupStore final
{
    Q_DISABLE_COPY_MOVE(GroupStore)

public:
    enum class Comparison { Same, Different };

    // On the server, how far a group has come: every save and deletion raises number and
    // notes this PC's place and the server's time. 0 for a group no such program has
    // changed yet, and always on the file.
    struct Version
    {
        qint64 number = 0;
        QString place;
        QDateTime when;
        bool deleted = false;
    };
    // The version a save is based on: the one its rows were loaded or last saved as.
    // AnyVersion saves over whatever is stored; UnknownVersion (rows from this PC's copy)
    // is refused once another PC has changed the group at all.
    static constexpr qint64 AnyVersion = -1;
    static constexpr qint64 UnknownVersion = -2;
    // What the operator is told when a save was refused for a newer version.
    static QString newerMessage(const Version &version);
    // What a change of group name announces on the server: "zu:" and a short key of the
    // name, never the name itself, which may be longer than an announcement can carry.
    static QString changePayload(const QString &name);
    // Whether payload announces a change of name; also in the form of older programs,
    // "zu:<name>".
    static bool announces(const QString &payload, const QString &name);
    enum class LoadResult { Loaded, NotStored, Failed };

    // The scratch group that New and Open keep the judged rows in; never listed, never a
    // user's name.
    static QString scratchName() { return QStringLiteral("新建"); }

    explicit GroupStore(Database &database);
    ~GroupStore();

    // SaveGroup: adds the rows under name (the caller has made sure it is free; a stored
    // name is refused all the same, so two groups never merge).
    bool saveGroup(const QString &name, const std::vector<RowRecord> &rows);
    // DeleteGroup then SaveGroup, in one transaction: the group moves last in the listing.
    bool replaceGroup(const QString &name, const std::vector<RowRecord> &rows);
    // As above, refused (newerVersion() then says by whom) when the group's version is no
    // longer base: another PC has saved or deleted it since.
    bool replaceGroup(const QString &name, const std::vector<RowRecord> &rows, qint64 base);
    // The group's version now; nullopt when the store fails.
    std::optional<Version> groupVersion(const QString &name);
    // After a save refused for its base, the version stored; nullopt otherwise.
    const std::optional<Version> &newerVersion() const { return m_newer; }
    // The version the last successful save or deletion left (0 on the file).
    qint64 savedVersion() const { return m_saved; }
    // DeleteGroup: a name that is not stored deletes nothing and succeeds.
    bool deleteGroup(const QString &name);
    // CompareGroups: whether both groups hold the same rows in the same order; nullopt
    // when the store fails.
    std::optional<Comparison> compareGroups(const QString &a, const QString &b);
    // Stored order (the table's key), never the scratch group; nullopt when the store fails.
    std::optional<QStringList> listGroups();
    std::optional<bool> groupExists(const QString &name);
    // The group's rows as a grid shows them: by time, then by the order of saving; past
    // BellGrid::MaxRows the latest rows stay out. rows is left empty unless the result is
    // Loaded. storedOrder, when given, receives the rows in the order they were saved where
    // that is not the order of rows, and is left empty otherwise.
    LoadResult loadRows(const QString &name, std::vector<RowRecord> &rows,
                        std::vector<RowRecord> *storedOrder = nullptr);

    // Stores imported groups together in one transaction: all of them or none. A name
    // already stored is refused.
    bool saveGroups(const std::vector<ExchangeGroup> &groups);
    // A stored group's rows in the order loading gives them.
    std::optional<std::vector<RowRecord>> groupRows(const QString &name);

    QString errorString() const;
    Database &database() const { return m_database; }

private:
    // Inside a transaction, before a group is written or deleted.
    bool beginChange(const QString &name);
    // Inside the transaction of beginChange(): refuses when the group's version is not base.
    bool checkBase(const QString &name, qint64 base);
    // Inside the transaction of beginChange(), after the change: the group's next version.
    bool raiseVersion(const QString &name, bool deleted);
    bool nameFree(const QString &name);

    Database &m_database;
    std::optional<Version> m_newer;
    qint64 m_saved = 0;
};

} // namespace Korvale
