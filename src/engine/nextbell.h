#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace Korvale {

class Clock;
class ClockTimer;
class Timetable;

// What rings next today, in the words of the menu bar's sign and the tray's tool tip:
// "下一次：08:45 第二节（12 分钟后）". It reads the grid and the calendar's column for today
// as the bells do, and says it again whenever the words would change: at each whole minute
// of the wall clock, each second of the last minute before a bell, after each burst of edits,
// and at each start, stop or change of the calendar that refresh() is told of. A change of the system time is
// seen at the next of these ticks; stopped, nothing ticks at all.
class NextBell final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NextBell)

public:
    enum class State {
        // The bells do not run.
        Stopped,
        // A bell rings later today.
        Coming,
        // The calendar silences today.
        SilentDay,
        // Nothing more rings today.
        DayDone,
    };

    // The grid column that rings on a date (0 Sunday .. 6 Saturday), or -1 for none.
    using DayColumn = std::function<int(const QDate &)>;

    // How long after a whole second a tick comes: a timer never fires early.
    static constexpr int TickDelayMs = 2;

    NextBell(const Timetable &timetable, Clock &clock, QObject *parent = nullptr);
    ~NextBell() override;

    // Which column rings on a date; the weekday's by default.
    void setDayColumn(DayColumn dayColumn);

    State state() const { return m_state; }
    QString text() const { return m_text; }
    // The minute of the day and the period of the coming bell; invalid unless Coming.
    QDateTime bellTime() const { return m_bellTime; }
    QString period() const { return m_period; }

    // The wait before a bell, as the sign says it: "12 分钟后", "1 小时 5 分钟后", "35 秒后".
    static QString waitText(qint64 msecs);

public slots:
    // Looks again now: the grid, the running flag or the calendar changed.
    void refresh();

signals:
    void textChanged(const QString &text);

private:
    // Edits come in bursts (a group of thousands of rows loads row by row): one look after them.
    void refreshSoon();
    void arm(const QDateTime &now);

    const Timetable &m_timetable;
    Clock &m_clock;
    DayColumn m_dayColumn;
    std::unique_ptr<ClockTimer> m_tick;
    State m_state = State::Stopped;
    QString m_text;
    QDateTime m_bellTime;
    QString m_period;
    bool m_refreshPosted = false;
};

} // namespace Korvale
