#include "storewaitsign.h"

#include "startupsequence.h"

#include <QCoreApplication>
#include <QMenuBar>
#include <QResizeEvent>

namespace Korvale {

StoreWaitSign::StoreWaitSign(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("StoreWaitSign"));
    setText(QStringLiteral("<span style=\"color:#c00000\">●</span> 等待数据库"));
    setTextFormat(Qt::RichText);
    setContentsMargins(6, 0, 2, 0);
    hide();
}

StoreWaitSign::~StoreWaitSign() = default;

void StoreWaitSign::showWaiting(const QDateTime &since, const QString &reason)
{
    setToolTip(QStringLiteral("%1\n自 %2 起，每 %3 秒重试一次；数据库可用后按设置打开铃声组并开始运行，"
                              "其间到时的铃声记为未响。")
                   .arg(reason, since.toString(QStringLiteral("HH:mm:ss")))
                   .arg(StartUpSequence::RetryMs / 1000));
    show();
    fitCorner();
}

void StoreWaitSign::showDone()
{
    setToolTip({});
    hide();
    fitCorner();
}

void StoreWaitSign::fitCorner()
{
    // A menu bar places its corner only when it is resized: the corner must not keep the
    // sign's room once the sign has gone.
    for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto *bar = qobject_cast<QMenuBar *>(widget)) {
            QResizeEvent resize(bar->size(), bar->size());
            QCoreApplication::sendEvent(bar, &resize);
            return;
        }
    }
}

} // namespace Korvale
