#include "bellimage.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace Korvale {

QImage bellImage()
{
    constexpr int Width = 79;
    constexpr int Height = 95;
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor outline(110, 70, 0);
    const QPen pen(outline, 1.5);

    // The hanger: a ring and a short yoke above the crown.
    p.setPen(QPen(outline, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(33.5, 2, 12, 10));
    p.setPen(pen);
    p.setBrush(QColor(170, 120, 30));
    p.drawRoundedRect(QRectF(31, 10, 17, 6), 2, 2);

    // The body: a narrow crown flaring out to a wide lip.
    QPainterPath body;
    body.moveTo(39.5, 14);
    body.cubicTo(25, 14, 21, 24, 20, 40);
    body.cubicTo(19, 56, 16, 66, 6, 74);
    body.lineTo(73, 74);
    body.cubicTo(63, 66, 60, 56, 59, 40);
    body.cubicTo(58, 24, 54, 14, 39.5, 14);
    body.closeSubpath();
    QLinearGradient gold(0, 0, Width, 0);
    gold.setColorAt(0.0, QColor(176, 118, 16));
    gold.setColorAt(0.35, QColor(255, 222, 110));
    gold.setColorAt(0.55, QColor(240, 186, 40));
    gold.setColorAt(1.0, QColor(150, 96, 10));
    p.setPen(pen);
    p.setBrush(gold);
    p.drawPath(body);

    // A band round the waist and the thick lip.
    p.setPen(QPen(QColor(150, 96, 10), 2));
    p.drawLine(QPointF(21, 36), QPointF(58, 36));
    p.setPen(pen);
    p.setBrush(QColor(200, 140, 25));
    p.drawRoundedRect(QRectF(3, 72, 73, 8), 4, 4);

    // The clapper hanging below the lip.
    QRadialGradient ball(QPointF(37, 84), 8);
    ball.setColorAt(0.0, QColor(250, 210, 120));
    ball.setColorAt(1.0, QColor(140, 90, 10));
    p.setBrush(ball);
    p.drawEllipse(QRectF(32, 79, 15, 14));

    // A highlight along the left flank.
    p.setPen(QPen(QColor(255, 250, 220, 170), 3, Qt::SolidLine, Qt::RoundCap));
    QPainterPath shine;
    shine.moveTo(31, 22);
    shine.cubicTo(27, 30, 27, 50, 22, 64);
    p.setBrush(Qt::NoBrush);
    p.drawPath(shine);
    p.end();
    return image;
}

} // namespace Korvale
