#include "speakerindicator.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace Korvale {

SpeakerIndicator::SpeakerIndicator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WindowsMediaPlayer1"));
    setToolTip(QStringLiteral("无声"));
}

SpeakerIndicator::~SpeakerIndicator() = default;

void SpeakerIndicator::setPlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    setToolTip(playing ? QStringLiteral("正在播放") : QStringLiteral("无声"));
    update();
}

void SpeakerIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24 x 20 grid, scaled to the control and centred.
    const qreal scale = std::min(width() / 24.0, height() / 20.0);
    painter.translate((width() - 24 * scale) / 2, (height() - 20 * scale) / 2);
    painter.scale(scale, scale);

    const QColor ink = m_playing ? QColor(0, 128, 0) : palette().color(QPalette::Disabled, QPalette::Text);
    QPainterPath body;
    body.moveTo(2, 7);
    body.lineTo(6, 7);
    body.lineTo(11, 2);
    body.lineTo(11, 18);
    body.lineTo(6, 13);
    body.lineTo(2, 13);
    body.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(body);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    if (m_playing) {
        painter.drawArc(QRectF(9, 6, 6, 8), -50 * 16, 100 * 16);
        painter.drawArc(QRectF(8, 3, 11, 14), -50 * 16, 100 * 16);
        painter.drawArc(QRectF(7, 0, 15, 20), -50 * 16, 100 * 16);
    } else {
        painter.drawLine(QPointF(15, 7), QPointF(21, 13));
        painter.drawLine(QPointF(21, 7), QPointF(15, 13));
    }
}

} // namespace Korvale
