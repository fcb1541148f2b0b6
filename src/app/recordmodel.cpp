/*
 * Lays the bell record out as a read-only table. setEntries swaps the whole list in with a model
 * reset. text() turns one entry into the string of one column, and data() uses it for both the
 * cells and the tool tips of the free-text columns. data() also colours rows by the entry's kind,
 * and headerData() gives the titles in Column order.
 */
#include "recordmodel.h"

#include <QBrush>
#include <QColor>

namespace Korvale {

namespace {

// Index 0 is Sunday, to match dayOfWeek() % 7 in text(); any index outside 0..6 gives an empty
// string.
QString weekdayName(int weekday)
{
    static const QStringList names{QStringLiteral("日"), QStringLiteral("一"), QStringLiteral("二"),
                                   QStringLiteral("三"), QStringLiteral("四"), QStringLiteral("五"),
                                   QStringLiteral("六")};
    return weekday >= 0 && weekday < names.size() ? QStringLiteral("星期") + names.at(weekday) : QString();
}

} // namespace

RecordModel::RecordModel(QObject *parent) : QAbstractTableModel(parent) {}

RecordModel::~RecordModel() = default;

void RecordModel::setEntries(QList<RecordEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int RecordModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int RecordModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString RecordModel::text(const RecordEntry &entry, int column) const
{
    switch (column) {
    case Date:
        return entry.date.toString(QStringLiteral("yyyy-MM-dd"));
    case Weekday: {
        // dayOfWeek() counts Monday as 1 through Sunday as 7, so % 7 turns only Sunday into 0: a
        // Sunday gives 7 % 7 = 0, the first name, and a Wednesday stays 3.
        const int own = entry.date.dayOfWeek() % 7;
        // Entries that are not bells, bells with a negative weekday, and bells rung on the date's
        // own weekday all show the date's weekday.
        if (!entry.isBell() || entry.weekday < 0 || entry.weekday == own)
            return weekdayName(own);
        // A make-up day rang another weekday's cells: say so, or the date looks wrong.
        return weekdayName(entry.weekday) + QStringLiteral("（调休）");
    }
    case Time:
        // Bells show to the minute, other entries to the second.
        return entry.time.toString(entry.isBell() ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
    case Place:
        return entry.place;
    case Group:
        return entry.group;
    case Period:
        return entry.period;
    case Sound:
        return entry.sound;
    case Outcome:
        return entry.describe();
    case Late:
        // A negative lateness leaves the cell empty rather than showing a number.
        return entry.lateMs >= 0 ? QString::number(entry.lateMs) : QString();
    default:
        return {};
    }
}

QVariant RecordModel::data(const QModelIndex &index, int role) const
{
    // Rows past the end of the list give no data.
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const RecordEntry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(entry, index.column());
    case Qt::ToolTipRole:
        // The columns of free texts may be cut short; the tool tip shows them whole.
        switch (index.column()) {
        case Place:
        case Group:
        case Period:
        case Sound:
        case Outcome: {
            const QString whole = text(entry, index.column());
            // An empty text gives no tool tip at all rather than an empty one.
            return whole.isEmpty() ? QVariant() : QVariant(whole);
        }
        default:
            return {};
        }
    case Qt::BackgroundRole:
        // The first test that matches wins, so a missed bell that is also a problem takes the
        // first brush; plain bells keep the view's own background.
        if (entry.isMissed())
            return QBrush(QColor(255, 214, 214));
        if (entry.isProblem())
            return QBrush(QColor(255, 236, 190));
        if (!entry.isBell())
            return QBrush(QColor(232, 232, 232));
        return {};
    case Qt::ForegroundRole:
        return entry.isProblem() ? QVariant(QBrush(QColor(160, 0, 0))) : QVariant();
    default:
        return {};
    }
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The titles follow the Column order; value() gives an empty string for a section past the
    // last title.
    static const QStringList titles{
        QStringLiteral("日期"), QStringLiteral("星期"),   QStringLiteral("时间"),
        QStringLiteral("地点"), QStringLiteral("铃声组"), QStringLiteral("节次"),
        QStringLiteral("铃声"), QStringLiteral("结果"),   QStringLiteral("迟(毫秒)")};
    return titles.value(section);
}

} // namespace Korvale
