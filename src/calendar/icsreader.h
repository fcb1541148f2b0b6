#pragma once

#include "importitem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimeZone>

namespace Korvale {

// Reads the events of an iCalendar (.ics) file for one year with libical: repeating
// events are expanded, the end of an all-day event is exclusive, and timed events are
// turned into dates of the local time zone. An event that cannot be read becomes an
// unreadable item instead of failing the whole file.
class IcsReader final
{
public:
    explicit IcsReader(QTimeZone localZone = QTimeZone::systemTimeZone()) : m_localZone(std::move(localZone))
    {
    }

    // False when the data holds no calendar at all; errorString() says so.
    bool read(const QByteArray &data, int year);
    // The occurrences touching the year, by date; unreadable events at the end.
    const QList<ImportItem> &items() const { return m_items; }
    QString errorString() const { return m_error; }

private:
    QTimeZone m_localZone;
    QList<ImportItem> m_items;
    QString m_error;
};

} // namespace Korvale
