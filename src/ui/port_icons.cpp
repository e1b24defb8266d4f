/*
 * Paints the small port pictures in code, so no image files are needed here. PortIconImage sets up
 * a transparent square and draws one picture per kind into it; DrawUsb serves both the plain and
 * the busy USB icon, which differ in colour and a cross. Coordinates are fractions of the side, so
 * strokes and shapes scale together.
 */
#include "ui/port_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace klv05::ui {
namespace {

void DrawUsb(QPainter& p, double s, const QColor& colour)
{
    // The USB trident: a stem with a round end, a square branch and an arrow branch.
    p.setPen(QPen(colour, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The brush fills the round end, the square and the arrow head, which would otherwise be
    // outlines.
    p.setBrush(colour);
    p.drawLine(QPointF(s * 0.5, s * 0.12), QPointF(s * 0.5, s * 0.78));
    p.drawEllipse(QPointF(s * 0.5, s * 0.82), s * 0.09, s * 0.09);
    p.drawLine(QPointF(s * 0.5, s * 0.62), QPointF(s * 0.24, s * 0.44));
    p.drawLine(QPointF(s * 0.24, s * 0.44), QPointF(s * 0.24, s * 0.34));
    p.drawRect(QRectF(s * 0.19, s * 0.26, s * 0.1, s * 0.1));
    p.drawLine(QPointF(s * 0.5, s * 0.54), QPointF(s * 0.76, s * 0.38));
    p.drawLine(QPointF(s * 0.76, s * 0.38), QPointF(s * 0.76, s * 0.3));
    p.drawEllipse(QPointF(s * 0.76, s * 0.27), s * 0.06, s * 0.06);
    // The head's tip at 0.04 lies above the stem's start at 0.12, so the stem ends inside the
    // triangle.
    QPainterPath head;
    head.moveTo(s * 0.5, s * 0.04);
    head.lineTo(s * 0.4, s * 0.18);
    head.lineTo(s * 0.6, s * 0.18);
    head.closeSubpath();
    p.drawPath(head);
}

} // namespace

QIcon PortIconImage(PortIcon icon, int size)
{
    if (icon == iconNone)
        return {};
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A double, so that fractions of it are not cut to whole pixels; at size 16 a factor of 0.08
    // is 1.28.
    const double s = size;
    switch (icon) {
    case iconBluetooth: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1e, 0x5a, 0xc8));
        p.drawRoundedRect(QRectF(s * 0.15, 0, s * 0.7, s), s * 0.3, s * 0.3);
        p.setPen(QPen(Qt::white, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // One unbroken line through six points; the step from 0.84 to 0.16 is the upright, and the
        // first and last strokes cross near its middle.
        const QPointF rune[] = {{s * 0.32, s * 0.3}, {s * 0.68, s * 0.66}, {s * 0.5, s * 0.84},
                                {s * 0.5, s * 0.16}, {s * 0.68, s * 0.34}, {s * 0.32, s * 0.7}};
        p.drawPolyline(rune, 6);
        break;
    }
    case iconModem:
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), s * 0.06));
        p.setBrush(QColor(0xd8, 0xd8, 0xd0));
        p.drawRoundedRect(QRectF(s * 0.06, s * 0.3, s * 0.88, s * 0.46), s * 0.1, s * 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x20, 0xb0, 0x20));
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(s * (0.28 + 0.18 * i), s * 0.53), s * 0.06, s * 0.06);
        break;
    case iconNotInList:
        p.setPen(QPen(QColor(0xa0, 0x60, 0x00), s * 0.07));
        p.setBrush(QColor(0xff, 0xe0, 0x80));
        p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
        p.setPen(QColor(0x60, 0x30, 0x00));
        {
            QFont f = p.font();
            f.setBold(true);
            // Sized in pixels, not points, so the mark follows the icon: 16 gives int(11.2) = 11.
            f.setPixelSize(int(s * 0.7));
            p.setFont(f);
        }
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("?"));
        break;
    case iconNull:
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), s * 0.1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64));
        p.drawLine(QPointF(s * 0.12, s * 0.88), QPointF(s * 0.88, s * 0.12));
        break;
    case iconSerial: {
        // A nine-pin connector face.
        QPainterPath shell;
        shell.moveTo(s * 0.04, s * 0.25);
        shell.lineTo(s * 0.96, s * 0.25);
        shell.lineTo(s * 0.82, s * 0.75);
        shell.lineTo(s * 0.18, s * 0.75);
        shell.closeSubpath();
        p.setPen(QPen(QColor(0x20, 0x30, 0x60), s * 0.06));
        p.setBrush(QColor(0x50, 0x70, 0xb0));
        p.drawPath(shell);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Five pins with centres from 0.22 to 0.78; the four of the next row start half a step
        // later, at 0.29, and sit in the gaps.
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(QPointF(s * (0.22 + 0.14 * i), s * 0.42), s * 0.04, s * 0.04);
        for (int i = 0; i < 4; ++i)
            p.drawEllipse(QPointF(s * (0.29 + 0.14 * i), s * 0.6), s * 0.04, s * 0.04);
        break;
    }
    case iconUsb: DrawUsb(p, s, QColor(0x20, 0x20, 0x20)); break;
    case iconUsbBusy:
        // The cross is drawn after the grey trident, so it lies on top.
        DrawUsb(p, s, QColor(0x90, 0x90, 0x90));
        p.setPen(QPen(QColor(0xd0, 0x10, 0x10), s * 0.12, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.2, s * 0.2), QPointF(s * 0.8, s * 0.8));
        p.drawLine(QPointF(s * 0.8, s * 0.2), QPointF(s * 0.2, s * 0.8));
        break;
    case iconNone: break;
    }
    // Painting on the pixmap has to end before the icon takes it.
    p.end();
    return QIcon(pm);
}

} // namespace klv05::ui
