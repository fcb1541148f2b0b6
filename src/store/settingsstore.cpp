#include "settingsstore.h"

#include "database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Korvale {

namespace {

// NULL and 0 read false, any other value true.
bool flag(const QVariant &value)
{
    return !value.isNull() && value.toDouble() != 0;
}

} // namespace

SettingsStore::SettingsStore(Database &database) : m_database(database) {}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::errorString() const
{
    return m_database.errorString();
}

std::optional<Settings> SettingsStore::load()
{
    if (!m_database.checkAvailable())
        return std::nullopt;
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT qd, dkyn, ld, ks, dkzu FROM sz ORDER BY rowid LIMIT 1"))) {
        m_database.setError(query.lastError());
        return std::nullopt;
    }
    Settings settings;
    if (query.next()) {
        settings.qd = flag(query.value(0));
        settings.dkyn = flag(query.value(1));
        settings.ld = flag(query.value(2));
        settings.ks = flag(query.value(3));
        settings.dkzu = query.value(4).toString();
    } else if (query.lastError().type() != QSqlError::NoError) {
        m_database.setError(query.lastError());
        return std::nullopt;
    }
    return settings;
}

bool SettingsStore::save(const Settings &settings)
{
    if (!m_database.transaction())
        return false;
    const auto bindAll = [&settings](QSqlQuery &query) {
        query.bindValue(0, settings.qd ? 1 : 0);
        query.bindValue(1, settings.dkyn ? 1 : 0);
        query.bindValue(2, settings.ld ? 1 : 0);
        query.bindValue(3, settings.ks ? 1 : 0);
        query.bindValue(4, settings.dkzu.isNull() ? QStringLiteral("") : settings.dkzu);
    };
    QSqlQuery query(m_database.connection());
    bool ok = query.prepare(QStringLiteral("UPDATE sz SET qd = ?, dkyn = ?, ld = ?, ks = ?, dkzu = ? "
                                           "WHERE rowid = (SELECT min(rowid) FROM sz)"));
    if (ok) {
        bindAll(query);
        ok = query.exec();
    }
    // The settings record is missing from the file: this save puts it back.
    if (ok && query.numRowsAffected() == 0) {
        ok = query.prepare(QStringLiteral("INSERT INTO sz (qd, dkyn, ld, ks, dkzu) VALUES (?, ?, ?, ?, ?)"));
        if (ok) {
            bindAll(query);
            ok = query.exec();
        }
    }
    if (!ok)
        m_database.setError(query.lastError());
    if (ok && m_database.commit())
        return true;
    m_database.rollback();
    return false;
}

} // namespace Korvale
