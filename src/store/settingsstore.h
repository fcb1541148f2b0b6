#pragma once

#include <QString>
#include <optional>

namespace Korvale {

class Database;

// The one settings record of table sz (columns qd, dkyn, ld, ks, dkzu in this order).
struct Settings
{
    bool startWithSystem = false;
    bool openGroupAtStart = false;
    bool speakPeriods = false;
    bool runAtStart = false;
    QString startGroup;

    bool operator==(const Settings &) const = default;
};

class SettingsStore final
{
    Q_DISABLE_COPY_MOVE(SettingsStore)

public:
    explicit SettingsStore(Database &database);
    ~SettingsStore();

    // A flag holding NULL or 0 reads false; any other value true. nullopt when the store fails.
    std::optional<Settings> load();
    bool save(const Settings &settings);
    QString errorString() const;

private:
    Database &m_database;
};

} // namespace Korvale
