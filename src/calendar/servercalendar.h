#pragma once

#include <QObject>
#include <memory>

namespace Korvale {

class CalendarKeeper;
class CalendarStore;
class Database;
class LinkCalendar;
class ServerLink;

// A PC that uses the shared server takes its calendar from there: the keeper reads it
// through the link (following the copy kept in this PC's file until the server answers),
// reads it again when another PC announces a change, and at every new connection, since a
// change announced while there was none was never heard.
class ServerCalendar final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerCalendar)

public:
    // local: this PC's file, which keeps the cache. Does not read yet: the keeper's
    // reload() does.
    ServerCalendar(ServerLink &link, Database &local, CalendarKeeper &keeper, QObject *parent = nullptr);
    // The keeper goes back to this PC's file.
    ~ServerCalendar() override;

    static QString payload() { return QStringLiteral("xiaoli"); }

private:
    void onNotified(const QString &payload);

    CalendarKeeper &m_keeper;
    std::unique_ptr<CalendarStore> m_cache;
    std::unique_ptr<LinkCalendar> m_source;
};

} // namespace Korvale
