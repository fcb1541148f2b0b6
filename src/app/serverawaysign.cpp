/*
 * Shows or hides the sign as the server's absence begins, goes on or ends; m_since holds the
 * absence's start across calls.
 */
#include "serverawaysign.h"

namespace Korvale {

ServerAwaySign::ServerAwaySign(QWidget *parent) : SignLabel(parent)
{
    setObjectName(QStringLiteral("ServerAwaySign"));
    setContentsMargins(6, 0, 2, 0);
    hide();
}

ServerAwaySign::~ServerAwaySign() = default;

void ServerAwaySign::setAway(const QDateTime &now, const QString &reason, int retrySeconds)
{
    // An empty reason ends the absence: m_since is cleared, so the next absence starts from its
    // own moment.
    if (reason.isEmpty()) {
        m_since = {};
        setToolTip({});
        hide();
        return;
    }
    // Only the first call of an absence sets its start, so a sign first shown at 10:02 still says
    // 10:02 when it is updated at 10:05.
    if (!m_since.isValid())
        m_since = now;
    setSign(QStringLiteral("●"), QColor(0xC0, 0, 0),
            QStringLiteral("服务器不可用（自 %1）").arg(m_since.toString(QStringLiteral("HH:mm"))),
            QStringLiteral("%1\n自 %2 起服务器不可用，每 %3 秒重试一次；其间按本机副本响铃。")
                .arg(reason, m_since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                .arg(retrySeconds));
    show();
}

} // namespace Korvale
