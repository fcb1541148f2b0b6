/*
 * Shows that start-up is waiting for the store, as a red dot and a short title. The tool tip gives
 * the reason, the time the wait began and the retry period. showDone clears the tip and hides the
 * sign.
 */
#include "storewaitsign.h"

#include "startupsequence.h"

namespace Korvale {

StoreWaitSign::StoreWaitSign(QWidget *parent) : SignLabel(parent)
{
    setObjectName(QStringLiteral("StoreWaitSign"));
    setContentsMargins(6, 0, 2, 0);
    hide();
}

StoreWaitSign::~StoreWaitSign() = default;

void StoreWaitSign::showWaiting(const QDateTime &since, const QString &reason)
{
    // The retry period is RetryMs in whole seconds. For example, a RetryMs of 5000 shows 5.
    setSign(QStringLiteral("●"), QColor(0xC0, 0, 0), QStringLiteral("等待数据库"),
            QStringLiteral("%1\n自 %2 起，每 %3 秒重试一次；数据库可用后按设置打开铃声组并开始运行，"
                           "其间到时的铃声记为未响。")
                .arg(reason, since.toString(QStringLiteral("HH:mm:ss")))
                .arg(StartUpSequence::RetryMs / 1000));
    show();
}

void StoreWaitSign::showDone()
{
    setToolTip({});
    hide();
}

} // namespace Korvale
