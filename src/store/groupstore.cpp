#include "groupstore.h"

#include "database.h"
#include "grid/bellgrid.h"
#include "rowrecord.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <vector>

namespace Korvale {

namespace {

QString contentFields()
{
    return RowRecord::fieldNames().join(QStringLiteral(", "));
}

// Qt binds a null QString as NULL; the text columns hold the empty text instead.
QString nonNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

void bindRecord(QSqlQuery &query, int first, const RowRecord &record)
{
    query.bindValue(first, nonNull(record.shijian));
    query.bindValue(first + 1, record.shijianshu);
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        query.bindValue(first + 2 + w, nonNull(record.jieci[static_cast<size_t>(w)]));
        query.bindValue(first + 2 + BellGrid::Weekdays + w,
                        nonNull(record.lingsheng[static_cast<size_t>(w)]));
    }
}

RowRecord readRecord(const QSqlQuery &query)
{
    RowRecord record;
    record.shijian = query.value(0).toString();
    record.shijianshu = query.value(1).toDouble();
    for (int w = 0; w < BellGrid::Weekdays; ++w) {
        record.jieci[static_cast<size_t>(w)] = query.value(2 + w).toString();
        record.lingsheng[static_cast<size_t>(w)] = query.value(2 + BellGrid::Weekdays + w).toString();
    }
    return record;
}

class Statement
{
public:
    explicit Statement(Database &database) : m_database(database), m_query(database.connection())
    {
        m_query.setForwardOnly(true);
    }

    bool prepare(const QString &sql)
    {
        if (m_query.prepare(sql))
            return true;
        m_database.setError(m_query.lastError());
        return false;
    }

    bool exec()
    {
        if (m_query.exec())
            return true;
        m_database.setError(m_query.lastError());
        return false;
    }

    QSqlQuery &query() { return m_query; }

private:
    Database &m_database;
    QSqlQuery m_query;
};

// Rows in the order given by orderBy; at most limit rows when limit >= 0.
std::optional<std::vector<RowRecord>> readGroup(Database &database, const QString &name,
                                                const QString &orderBy, int limit = -1)
{
    Statement statement(database);
    QString sql = QStringLiteral("SELECT ") + contentFields() +
                  QStringLiteral(" FROM baocun WHERE lingshengzu = ? ORDER BY ") + orderBy;
    if (limit >= 0)
        sql += QStringLiteral(" LIMIT ?");
    if (!statement.prepare(sql))
        return std::nullopt;
    statement.query().bindValue(0, nonNull(name));
    if (limit >= 0)
        statement.query().bindValue(1, limit);
    if (!statement.exec())
        return std::nullopt;
    std::vector<RowRecord> records;
    // Address space only: pages a small group never fills are never touched.
    if (limit > 0)
        records.reserve(static_cast<size_t>(limit));
    while (statement.query().next())
        records.push_back(readRecord(statement.query()));
    // next() also returns false when stepping failed half-way (a busy or damaged file).
    if (statement.query().lastError().type() != QSqlError::NoError) {
        database.setError(statement.query().lastError());
        return std::nullopt;
    }
    return records;
}

std::optional<bool> nameStored(Database &database, const QString &name)
{
    Statement statement(database);
    if (!statement.prepare(QStringLiteral("SELECT 1 FROM lingshengzu WHERE lingshengzu = ? LIMIT 1")))
        return std::nullopt;
    statement.query().bindValue(0, nonNull(name));
    if (!statement.exec())
        return std::nullopt;
    const bool found = statement.query().next();
    if (statement.query().lastError().type() != QSqlError::NoError) {
        database.setError(statement.query().lastError());
        return std::nullopt;
    }
    return found;
}

// Inside a transaction: the grid's rows in grid order, then the name.
bool writeGroup(Database &database, const QString &name, const BellGrid &grid)
{
    Statement rows(database);
    QString placeholders = QStringLiteral("?");
    for (int i = 0; i < RowRecord::fieldNames().size(); ++i)
        placeholders += QStringLiteral(", ?");
    if (!rows.prepare(QStringLiteral("INSERT INTO baocun (lingshengzu, ") + contentFields() +
                      QStringLiteral(") VALUES (") + placeholders + QLatin1Char(')')))
        return false;
    const QString storedName = nonNull(name);
    for (int r = 0; r < grid.rowCount(); ++r) {
        rows.query().bindValue(0, storedName);
        bindRecord(rows.query(), 1, RowRecord::fromGrid(grid, r));
        if (!rows.exec())
            return false;
    }
    Statement group(database);
    if (!group.prepare(QStringLiteral("INSERT INTO lingshengzu (lingshengzu) VALUES (?)")))
        return false;
    group.query().bindValue(0, storedName);
    return group.exec();
}

// Inside a transaction: the group's rows, then its name.
bool removeGroup(Database &database, const QString &name)
{
    for (const QString &sql : {QStringLiteral("DELETE FROM baocun WHERE lingshengzu = ?"),
                               QStringLiteral("DELETE FROM lingshengzu WHERE lingshengzu = ?")}) {
        Statement statement(database);
        if (!statement.prepare(sql))
            return false;
        statement.query().bindValue(0, nonNull(name));
        if (!statement.exec())
            return false;
    }
    return true;
}

// Runs work in one transaction: committed when it succeeds, rolled back otherwise.
template <typename Work> bool inTransaction(Database &database, Work work)
{
    if (!database.transaction())
        return false;
    if (work() && database.commit())
        return true;
    database.rollback();
    return false;
}

} // namespace

GroupStore::GroupStore(Database &database) : m_database(database) {}

GroupStore::~GroupStore() = default;

QString GroupStore::errorString() const
{
    return m_database.errorString();
}

bool GroupStore::saveGroup(const QString &name, const BellGrid &grid)
{
    return inTransaction(m_database, [&] {
        // Two groups under one name would merge their rows for good.
        const auto stored = nameStored(m_database, name);
        if (!stored)
            return false;
        if (*stored) {
            m_database.setError(QStringLiteral("铃声组“%1”已存在，未保存。").arg(name));
            return false;
        }
        return writeGroup(m_database, name, grid);
    });
}

bool GroupStore::replaceGroup(const QString &name, const BellGrid &grid)
{
    return inTransaction(m_database,
                         [&] { return removeGroup(m_database, name) && writeGroup(m_database, name, grid); });
}

bool GroupStore::deleteGroup(const QString &name)
{
    return inTransaction(m_database, [&] { return removeGroup(m_database, name); });
}

std::optional<QString> GroupStore::compareGroups(const QString &a, const QString &b)
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    // The key keeps the order of adding: grid order at the time of saving.
    const QString byKey = QStringLiteral("id");
    const auto rowsA = readGroup(m_database, a, byKey);
    if (!rowsA)
        return std::nullopt;
    const auto rowsB = readGroup(m_database, b, byKey);
    if (!rowsB)
        return std::nullopt;
    return *rowsA == *rowsB ? QStringLiteral("同") : QStringLiteral("异");
}

std::optional<QStringList> GroupStore::listGroups()
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    Statement statement(m_database);
    if (!statement.prepare(QStringLiteral("SELECT lingshengzu FROM lingshengzu ORDER BY id")) ||
        !statement.exec())
        return std::nullopt;
    QStringList names;
    while (statement.query().next()) {
        const QString name = statement.query().value(0).toString();
        if (name != scratchName())
            names << name;
    }
    if (statement.query().lastError().type() != QSqlError::NoError) {
        m_database.setError(statement.query().lastError());
        return std::nullopt;
    }
    return names;
}

std::optional<bool> GroupStore::groupExists(const QString &name)
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    return nameStored(m_database, name);
}

bool GroupStore::loadGroup(const QString &name, BellGrid &grid)
{
    if (!m_database.checkAvailable())
        return false;
    if (!grid.isEmpty()) {
        m_database.setError(QStringLiteral("请先清空表格，再打开铃声组。"));
        return false;
    }
    const auto stored = nameStored(m_database, name);
    if (!stored)
        return false;
    if (!*stored) {
        m_database.setError(QStringLiteral("铃声组“%1”不存在。").arg(name));
        return false;
    }
    // Rows of equal time load in the order they were saved.
    const auto records = readGroup(m_database, name, QStringLiteral("shijianshu, id"), BellGrid::MaxRows);
    if (!records)
        return false;
    const int count = grid.appendRows(static_cast<int>(records->size()));
    for (int r = 0; r < count; ++r)
        (*records)[static_cast<size_t>(r)].toGrid(grid, r);
    return true;
}

} // namespace Korvale
