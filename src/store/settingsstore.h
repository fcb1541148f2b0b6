#pragma once

#include <QString>
#include <optional>

namespace Korvale {

class Database;

// The one settings record of table sz.
struct Settings
{
    bool qd = false;   // start with the system
    bool dkyn = false; // open the group dkzu at start-up
    bool ld = false;   // speak period names
    bool ks = false;   // start running after launch
    QString dkzu;      // the group to open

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
