/*
 * Builds the entries of the bell record and turns their outcomes into the operator's text. event()
 * stamps a new entry from one moment, isMissed() and isProblem() sort outcomes for display, and
 * describe() composes one line from the outcome, the group, the weekday, the sound source and the
 * detail.
 */
#include "recordentry.h"

#include "calendar/calendarentry.h"

namespace Korvale {

// Splits when into its date and its time; place, detail, source and weekday stay as a
// default-constructed RecordEntry holds them, so callers such as RecordDelivery set place and
// detail afterwards.
RecordEntry RecordEntry::event(const QDateTime &when, BellOutcome outcome, const QString &group)
{
    RecordEntry entry;
    entry.date = when.date();
    entry.time = when.time();
    entry.group = group;
    entry.outcome = outcome;
    return entry;
}

// The three Missed outcomes; each of them also counts in isProblem().
bool RecordEntry::isMissed() const
{
    return outcome == BellOutcome::MissedAsleep || outcome == BellOutcome::MissedNotRunning ||
           outcome == BellOutcome::MissedClockJumped;
}

// Listed outcomes are the ones worth drawing the operator's eye to; any outcome not listed falls
// to default and counts as no problem.
bool RecordEntry::isProblem() const
{
    switch (outcome) {
    case BellOutcome::RangNoSoundFileMissing:
    case BellOutcome::RangNoSoundPlayerError:
    case BellOutcome::RangNoSoundNoDevice:
    case BellOutcome::RangSpeechFailed:
    case BellOutcome::MissedAsleep:
    case BellOutcome::MissedNotRunning:
    case BellOutcome::MissedClockJumped:
    case BellOutcome::UncleanEnd:
    case BellOutcome::BellsStalled:
    case BellOutcome::CalendarGroupNotOpened:
    case BellOutcome::GroupChangedElsewhere:
    case BellOutcome::LocalCopyOpened:
    case BellOutcome::DeliveryKeyTaken:
    case BellOutcome::UnknownSaveMissing:
        return true;
    default:
        return false;
    }
}

// Text for the outcome, then the suffixes in a fixed order: make-up weekday, file playback,
// detail. date.dayOfWeek() gives 1 for Monday to 7 for Sunday, and % 7 turns Sunday into 0, the
// numbering weekday uses. For example, a Saturday (6) ringing Monday's cells has weekday 1, so the
// text names Monday.
QString RecordEntry::describe() const
{
    QString text;
    switch (outcome) {
    case BellOutcome::Rang:
        text = QStringLiteral("已响铃");
        break;
    case BellOutcome::RangNoSoundFileMissing:
        text = QStringLiteral("无声：找不到铃声文件");
        break;
    case BellOutcome::RangNoSoundPlayerError:
        text = QStringLiteral("无声：播放器出错");
        break;
    case BellOutcome::RangNoSoundNoDevice:
        text = QStringLiteral("无声：没有音频输出设备");
        break;
    case BellOutcome::RangSpeechFailed:
        text = QStringLiteral("已响铃，朗读失败");
        break;
    case BellOutcome::MissedAsleep:
        text = QStringLiteral("未响：电脑处于睡眠状态");
        break;
    case BellOutcome::MissedNotRunning:
        text = QStringLiteral("未响：铃声未运行");
        break;
    case BellOutcome::MissedClockJumped:
        text = QStringLiteral("未响：系统时间跳变");
        break;
    case BellOutcome::BellsStarted:
        text = QStringLiteral("开始运行");
        break;
    case BellOutcome::BellsStopped:
        text = QStringLiteral("停止运行");
        break;
    case BellOutcome::ProgramStarted:
        text = QStringLiteral("程序启动");
        break;
    case BellOutcome::ProgramEnded:
        text = QStringLiteral("程序退出");
        break;
    case BellOutcome::ClockSetBack:
        text = QStringLiteral("系统时间被调回");
        break;
    case BellOutcome::ManualRing:
        text = QStringLiteral("手动响铃");
        break;
    case BellOutcome::BellsStalled:
        text = QStringLiteral("铃声线程停顿，已重新打开音频输出");
        break;
    case BellOutcome::UncleanEnd:
        // Returns at once because detail is already inside the sentence: none of the suffixes
        // below are added, so the detail is not repeated in parentheses.
        return QStringLiteral("上次未正常退出，最后记录于 %1").arg(detail);
    case BellOutcome::CalendarSilenced:
        text = QStringLiteral("校历：今天放假，不响铃");
        break;
    case BellOutcome::CalendarGroupOpened:
        text = QStringLiteral("校历：打开铃声组“%1”").arg(group);
        break;
    case BellOutcome::CalendarGroupNotOpened:
        text = QStringLiteral("校历：未换作息时间");
        break;
    case BellOutcome::GroupChangedElsewhere:
        text = QStringLiteral("铃声组“%1”已在其他电脑上修改，仍按本机的铃声响铃").arg(group);
        break;
    case BellOutcome::LocalCopyOpened:
        text = QStringLiteral("服务器不可用，使用本机副本“%1”").arg(group);
        break;
    case BellOutcome::DeliveryKeyTaken:
        text = QStringLiteral("服务器上已有同一标识的另一条记录，本机记录已换新标识重新发送");
        break;
    case BellOutcome::UnknownSaveFound:
        text = QStringLiteral("结果未知的保存已核实：铃声组“%1”已保存到服务器").arg(group);
        break;
    case BellOutcome::UnknownSaveMissing:
        text = QStringLiteral("结果未知的保存已核实：铃声组“%1”未保存到服务器").arg(group);
        break;
    case BellOutcome::GroupCaughtUp:
        text = QStringLiteral("与服务器重新连接后，载入了其他电脑对铃声组“%1”的修改").arg(group);
        break;
    }
    // A make-up day rings another weekday's cells: the record says which.
    if (isBell() && weekday >= 0 && date.isValid() && weekday != date.dayOfWeek() % 7)
        text += QStringLiteral("，校历调休按%1").arg(CalendarEntry::weekdayName(weekday));
    if (source == SoundSource::File)
        text += QStringLiteral("，从文件播放");
    // Detail goes last, in full-width parentheses, after any other suffix.
    if (!detail.isEmpty())
        text += QStringLiteral("（%1）").arg(detail);
    return text;
}

} // namespace Korvale
