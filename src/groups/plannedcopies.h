#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace Korvale {

class GroupCopy;
class GroupSource;

// Keeps this PC's copies of the groups the school calendar names for the coming days, beside
// the open group's (which the session keeps), so that a day whose timetable switches while
// the server is away still has rows to ring. A planned group is read from the server when
// it comes into the plan, when another PC announces a change of it and at every new
// connection; the copies of groups neither planned nor open are dropped.
class PlannedCopies final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlannedCopies)

public:
    // Today and this many days after it.
    static constexpr int Days = 7;

    PlannedCopies(GroupSource &shared, GroupCopy &copy, QObject *parent = nullptr);
    ~PlannedCopies() override;

    // planned: the groups the calendar names from today on; open: the group in the grid.
    void setPlan(const QStringList &planned, const QString &open);
    // Reads every planned group again: changes announced while there was no connection
    // were missed.
    void refresh();
    // A payload of the server's channel: a planned group changed elsewhere is read again.
    void onNotified(const QString &payload);

    QStringList planned() const { return m_planned; }

private:
    void fetch(const QString &name);

    GroupSource &m_shared;
    GroupCopy &m_copy;
    QStringList m_planned;
    QString m_open;
};

} // namespace Korvale
