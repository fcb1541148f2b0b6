/*
 * Holds the lines of an import and shows them to a view as a five-column table. setItems swaps the
 * whole list under a model reset, data maps each column and role to one part of an ImportItem, and
 * setData writes back only the check, the kind and the weekday. A line that is not readable shows
 * its problem text and takes no edit, because flags gives it no flags and setData checks
 * ItemIsEnabled first. The weekday cell is shown and editable only while the line's kind is
 * RingsAs.
 */
#include "calendarimportmodel.h"

#include <QStringList>

namespace Korvale {

namespace {

using Kind = CalendarEntry::Kind;

} // namespace

CalendarImportModel::CalendarImportModel(QObject *parent) : QAbstractTableModel(parent) {}

CalendarImportModel::~CalendarImportModel() = default;

void CalendarImportModel::setItems(const QList<ImportItem> &items)
{
    // The whole list is replaced at once, so a reset makes views drop the editors and selections
    // that belonged to the old rows.
    beginResetModel();
    m_items = items;
    endResetModel();
}

// For example, 2026-10-01 to 2026-10-07 gives "2026-10-01 至 10-07", 2026-12-31 to 2027-01-02 keeps
// both years, and equal dates give "2026-10-01" alone.
QString CalendarImportModel::rangeText(const ImportItem &item)
{
    const QString first = item.first.toString(QStringLiteral("yyyy-MM-dd"));
    if (item.first == item.last)
        return first;
    // The year of the end is said only when it is another one.
    const QString lastFormat =
        item.last.year() == item.first.year() ? QStringLiteral("MM-dd") : QStringLiteral("yyyy-MM-dd");
    return first + QStringLiteral(" 至 ") + item.last.toString(lastFormat);
}

int CalendarImportModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

int CalendarImportModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CalendarImportModel::data(const QModelIndex &index, int role) const
{
    // The row check guards against an index that was kept from before a reset.
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const ImportItem &item = m_items.at(index.row());
    switch (index.column()) {
    case CheckColumn:
        // A line that is not readable always shows unchecked, even when its checked field is set.
        if (role == Qt::CheckStateRole)
            return item.checked && item.readable ? Qt::Checked : Qt::Unchecked;
        return {};
    case DateColumn:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return item.readable ? rangeText(item) : QStringLiteral("无法读取");
        return {};
    case SummaryColumn:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            if (!item.readable)
                return item.summary + QStringLiteral("（") + item.problem + QStringLiteral("）");
            if (item.stored)
                return item.summary + QStringLiteral("（已在校历中）");
            if (item.datesTaken)
                return item.summary + QStringLiteral("（校历中已有这些日子的条目）");
            return item.summary;
        }
        return {};
    case KindColumn:
        if (!item.readable)
            return {};
        if (role == Qt::DisplayRole)
            return CalendarEntry::kindName(item.kind);
        if (role == Qt::EditRole)
            return static_cast<int>(item.kind);
        return {};
    case WeekdayColumn:
        // Moving the kind away from RingsAs leaves item.weekday as it was but hides it. Moving the
        // kind back shows the same weekday again.
        if (!item.readable || item.kind != Kind::RingsAs)
            return {};
        // A weekday of -1 means none has been chosen yet.
        if (role == Qt::DisplayRole)
            return item.weekday < 0 ? QStringLiteral("请选择") : CalendarEntry::weekdayName(item.weekday);
        if (role == Qt::EditRole)
            return item.weekday;
        return {};
    default:
        return {};
    }
}

bool CalendarImportModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Going through flags makes the same cells read-only here as in the view: every cell of an
    // unreadable line, and the weekday cell of a line that is not RingsAs.
    if (!index.isValid() || index.row() >= m_items.size() || !(flags(index) & Qt::ItemIsEnabled))
        return false;
    ImportItem &item = m_items[index.row()];
    if (index.column() == CheckColumn && role == Qt::CheckStateRole) {
        // Any value other than Qt::Checked unchecks the line, including a partial check.
        item.checked = value.toInt() == Qt::Checked;
    } else if (index.column() == KindColumn && role == Qt::EditRole) {
        const int kind = value.toInt();
        // Only these two kinds can be set here. Timetable and any number outside the enum are
        // refused.
        if (kind != int(Kind::NoBells) && kind != int(Kind::RingsAs))
            return false;
        item.kind = static_cast<Kind>(kind);
        // The changed range runs from the kind cell to the adjacent weekday cell, because the kind
        // decides whether the weekday cell is shown and editable.
        emit dataChanged(index, index.siblingAtColumn(WeekdayColumn));
        return true;
    } else if (index.column() == WeekdayColumn && role == Qt::EditRole && item.kind == Kind::RingsAs) {
        const int weekday = value.toInt();
        // -1 is accepted so a weekday can be set back to "not chosen"; values such as 7 or -2 are
        // refused.
        if (weekday < -1 || weekday > 6)
            return false;
        item.weekday = weekday;
    } else {
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags CalendarImportModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_items.size() || !m_items.at(index.row()).readable)
        return Qt::NoItemFlags;
    const ImportItem &item = m_items.at(index.row());
    switch (index.column()) {
    case CheckColumn:
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    case KindColumn:
        return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    case WeekdayColumn:
        return item.kind == Kind::RingsAs ? Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::NoItemFlags;
    default:
        // The date and name cells are enabled but never editable.
        return Qt::ItemIsEnabled;
    }
}

QVariant CalendarImportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles follow the order of the Column enum; a section past the end gets an empty string
    // from value().
    static const QStringList titles{QStringLiteral("导入"), QStringLiteral("日期"), QStringLiteral("名称"),
                                    QStringLiteral("类别"), QStringLiteral("按星期")};
    return titles.value(section);
}

} // namespace Korvale
