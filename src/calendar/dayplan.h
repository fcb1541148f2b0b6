#pragma once

#include <QDate>
#include <QMetaType>
#include <QString>

namespace Korvale {

// What the school calendar says about one date. Three independent answers: whether the
// day is silent, which weekday column rings, and which group is the timetable.
struct DayPlan
{
    QDate date;
    bool silent = false;
    // Column 0 Sunday to 6 Saturday.
    int weekday = 0;
    // Empty: the calendar names no group and the open one stays.
    QString group;
    // The deciding entries' keys, 0 where no entry decided (own weekday, usual group).
    int silencedBy = 0;
    int ringsAsBy = 0;
    int groupBy = 0;
    // Notes of the deciding entries, for the words shown to the operator.
    QString silenceNote;
    QString ringsAsNote;

    // A date with no entry and no usual group: it rings exactly as the grid stands.
    static DayPlan ordinary(const QDate &date);
    bool isMakeUpDay() const { return ringsAsBy != 0; }
    bool operator==(const DayPlan &) const = default;

    // "今天：按星期一响铃", "今天：放假，不响铃", "今天：作息时间 夏季".
    QString describe(const QString &dayWord = QStringLiteral("今天")) const;
};

} // namespace Korvale

Q_DECLARE_METATYPE(Korvale::DayPlan)
