/*
 * Parses iCalendar data with libical and turns each event into import items for one year. A single
 * event becomes one date range, while a repeating event is expanded step by step with its
 * exclusions skipped. An event that fails any check becomes an unreadable item carrying its
 * reason. IcsReader::read collects the calendars, runs one EventReader over every event, sorts the
 * readable items by first date and appends the unreadable ones after them.
 */
#include "icsreader.h"

#include <QDateTime>
#include <algorithm>
#include <libical/ical.h>
#include <memory>

namespace Korvale {

namespace {

// libical's iterator has no bound of its own. A holiday repeats by day at most, so a year
// holds at most 366 of an event's dates; the steps bound also covers the steps a rule
// takes before the chosen year and rules that expand into many times of one day.
constexpr int MaxDatesPerEvent = 366;
constexpr int MaxSteps = 20000;

bool repeatsWithinADay(icalrecurrencetype_frequency frequency)
{
    return frequency == ICAL_SECONDLY_RECURRENCE || frequency == ICAL_MINUTELY_RECURRENCE ||
           frequency == ICAL_HOURLY_RECURRENCE;
}

// Deleters so that unique_ptr frees the parsed tree and the recurrence iterator on every return
// path.
struct ComponentFree
{
    void operator()(icalcomponent *component) const { icalcomponent_free(component); }
};
struct IteratorFree
{
    void operator()(icalrecur_iterator *iterator) const { icalrecur_iterator_free(iterator); }
};

// A missing summary gives an empty string; surrounding whitespace is trimmed before the summary is
// stored or matched.
QString summaryOf(icalcomponent *event)
{
    const char *summary = icalcomponent_get_summary(event);
    return summary ? QString::fromUtf8(summary).trimmed() : QString();
}

// True only for a timed value whose TZID the parsed data did not resolve to a zone; a missing
// property, a value without TZID, an all-day date or a UTC time all give false.
bool hasUnknownZone(icalcomponent *event, icalproperty_kind kind)
{
    icalproperty *property = icalcomponent_get_first_property(event, kind);
    if (!property || !icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER))
        return false;
    const icaltimetype time = icalproperty_get_datetime_with_component(property, event);
    return !time.is_date && !icaltime_is_utc(time) && !time.zone;
}

class EventReader
{
public:
    EventReader(const QTimeZone &localZone, int year) : m_localZone(localZone), m_year(year) {}

    void read(icalcomponent *event, QList<ImportItem> &items) const
    {
        const QString summary = summaryOf(event);
        // Any error libical recorded on the event makes the whole event unreadable instead of
        // partly read.
        if (icalcomponent_count_errors(event) > 0) {
            items << ImportItem::unreadable(summary, QStringLiteral("格式有误"));
            return;
        }
        const icaltimetype start = icalcomponent_get_dtstart(event);
        if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start)) {
            items << ImportItem::unreadable(summary, QStringLiteral("没有开始日期"));
            return;
        }
        if (hasUnknownZone(event, ICAL_DTSTART_PROPERTY) || hasUnknownZone(event, ICAL_DTEND_PROPERTY)) {
            items << ImportItem::unreadable(summary, QStringLiteral("未知时区"));
            return;
        }
        // When libical yields no end, the event lasts no time and covers only its start date.
        icaltimetype end = icalcomponent_get_dtend(event);
        if (icaltime_is_null_time(end))
            end = start;
        // Each occurrence later keeps this length: an all-day event from 1 Oct to 8 Oct lasts
        // seven days, so an occurrence starting 1 Oct of another year ends 8 Oct.
        const icaldurationtype length = icaltime_subtract(end, start);
        if (icaldurationtype_as_int(length) < 0) {
            items << ImportItem::unreadable(summary, QStringLiteral("结束早于开始"));
            return;
        }

        icalproperty *rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        if (!rule) {
            add(summary, start, end, items);
            return;
        }
        const icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
        // Refused before an iterator exists: it would yield thousands of times a day.
        if (repeatsWithinADay(recurrence.freq)) {
            items << ImportItem::unreadable(summary, QStringLiteral("按小时、分钟或秒重复，不是节假日"));
            return;
        }
        std::unique_ptr<icalrecur_iterator, IteratorFree> iterator(icalrecur_iterator_new(recurrence, start));
        if (!iterator) {
            items << ImportItem::unreadable(summary, QStringLiteral("重复规则有误"));
            return;
        }
        const QList<icaltimetype> excluded = exclusions(event);
        QList<ImportItem> found;
        bool ended = false;
        // found may grow to 367 entries, one past the limit, so the check after the loop can tell
        // that dates were cut off.
        for (int step = 0; step < MaxSteps && found.size() <= MaxDatesPerEvent; ++step) {
            const icaltimetype next = icalrecur_iterator_next(iterator.get());
            // A null time means the rule has no more occurrences; the first occurrence whose local
            // date lies after the year also ends the walk. Occurrences before the year still use
            // up steps.
            if (icaltime_is_null_time(next) || localDate(next).year() > m_year) {
                ended = true;
                break;
            }
            // An EXDATE matches when the dates are equal and either side is all-day, or when the
            // full times are equal.
            const bool skip =
                std::any_of(excluded.begin(), excluded.end(), [&next](const icaltimetype &time) {
                    return icaltime_compare_date_only(time, next) == 0 &&
                           (time.is_date || next.is_date || icaltime_compare(time, next) == 0);
                });
            if (skip)
                continue;
            // add may put nothing here (the occurrence lies outside the year), one readable item,
            // or one unreadable item.
            QList<ImportItem> dates;
            add(summary, next, icaltime_add(next, length), dates);
            // Several times of one day are one date.
            for (const ImportItem &date : std::as_const(dates)) {
                // Only a repeat of the last item is dropped; a rule ringing at 08:00 and 14:00
                // gives two equal items for one date, and the second is skipped.
                if (found.isEmpty() || found.constLast() != date)
                    found << date;
            }
        }
        // Too many dates keeps the first 366 and notes the rest; otherwise, if the walk never
        // ended, the steps ran out before the rule finished or passed the year.
        if (found.size() > MaxDatesPerEvent) {
            found.resize(MaxDatesPerEvent);
            found << ImportItem::unreadable(
                summary, QStringLiteral("一年中重复超过%1天，其余日子未读取").arg(MaxDatesPerEvent));
        } else if (!ended) {
            found << ImportItem::unreadable(summary,
                                            QStringLiteral("重复超过%1次，其余日子未读取").arg(MaxSteps));
        }
        items << found;
    }

private:
    // Each EXDATE property is read with its zone resolved through the event.
    static QList<icaltimetype> exclusions(icalcomponent *event)
    {
        QList<icaltimetype> times;
        for (icalproperty *property = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); property;
             property = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
            times << icalproperty_get_datetime_with_component(property, event);
        return times;
    }

    // The local date of a time: a date stays as written, a floating time is already local.
    QDate localDate(const icaltimetype &time) const
    {
        const QDate written(time.year, time.month, time.day);
        if (time.is_date || (!time.zone && !icaltime_is_utc(time)))
            return written;
        // A UTC or zoned time is converted through seconds since the epoch into the reader's zone;
        // 2025-10-01T16:30Z read in UTC+8 becomes 2 October.
        const icaltimezone *zone = icaltime_is_utc(time) ? icaltimezone_get_utc_timezone() : time.zone;
        const time_t seconds = icaltime_as_timet_with_zone(time, zone);
        return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), m_localZone).date();
    }

    void add(const QString &summary, const icaltimetype &start, const icaltimetype &end,
             QList<ImportItem> &items) const
    {
        const QDate first = localDate(start);
        QDate last;
        if (start.is_date) {
            // All-day events end on the day after their last day.
            last = std::max(first, localDate(end).addDays(-1));
        } else {
            // A timed event that ends at midnight does not reach into the next day.
            icaltimetype before = end;
            // Stepping back one second moves an end of exactly midnight onto the previous day; a
            // zero-length event keeps its end.
            if (icaltime_compare(end, start) > 0)
                icaltime_adjust(&before, 0, 0, 0, -1);
            last = std::max(first, localDate(before));
        }
        // An invalid date on either end makes the item unreadable instead of stored.
        if (!first.isValid() || !last.isValid()) {
            items << ImportItem::unreadable(summary, QStringLiteral("日期有误"));
            return;
        }
        // A range that only touches the year is kept whole; 28 Dec to 3 Jan read for the later
        // year keeps both December dates.
        if (first.year() <= m_year && last.year() >= m_year)
            items << ImportItem::fromSummary(summary, first, last);
    }

    const QTimeZone &m_localZone;
    int m_year = 0;
};

} // namespace

bool IcsReader::read(const QByteArray &data, int year)
{
    m_items.clear();
    m_error.clear();
    // Errors are recorded on the parsed components instead of being fatal, which the per-event
    // error count relies on.
    icalerror_set_errors_are_fatal(0);
    // constData is null-terminated, as the string parser needs.
    std::unique_ptr<icalcomponent, ComponentFree> root(icalparser_parse_string(data.constData()));
    if (!root) {
        m_error = QStringLiteral("文件不是日历文件（.ics）。");
        return false;
    }

    QList<icalcomponent *> calendars;
    // The parser may return the VCALENDAR itself or a container holding several; both are gathered
    // into one list.
    if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        calendars << root.get();
    } else {
        for (icalcomponent *child = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
             child; child = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT))
            calendars << child;
    }
    if (calendars.isEmpty()) {
        m_error = QStringLiteral("文件不是日历文件（.ics）。");
        return false;
    }

    // The reader holds a reference to m_localZone, which lives as long as this IcsReader.
    const EventReader reader(m_localZone, year);
    QList<ImportItem> unreadable;
    for (icalcomponent *calendar : std::as_const(calendars)) {
        for (icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
             event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
            QList<ImportItem> found;
            reader.read(event, found);
            for (const ImportItem &item : std::as_const(found))
                (item.readable ? m_items : unreadable) << item;
        }
    }
    // The stable sort keeps file order among items starting on the same date; unreadable items,
    // whose dates are invalid, were set aside so they end up last.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const ImportItem &a, const ImportItem &b) { return a.first < b.first; });
    m_items << unreadable;
    return true;
}

} // namespace Korvale
