/*
 * Paints a round lamp in one colour, with lighter and darker shades derived from it. SetColor
 * schedules a repaint only when the colour really changes, so it can be called repeatedly at
 * little cost.
 */
#include "ui/led_indicator.h"

#include <QPainter>
#include <QRadialGradient>

namespace klv05::ui {

TLedIndicator::TLedIndicator(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TLedIndicator::SetColor(const QColor& c)
{
    if (c == FColor)
        return;
    FColor = c;
    update();
}

QSize TLedIndicator::sizeHint() const
{
    const int side = fontMetrics().height() + 4;
    return {side, side};
}

void TLedIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves one pixel on each side so that the outline is not cut off.
    const qreal side = std::min(width(), height()) - 2;
    const QRectF lamp((width() - side) / 2, (height() - side) / 2, side, side);
    // A highlight up left makes the lamp read as a round glass dome.
    QRadialGradient glow(lamp.center() - QPointF(side / 6, side / 6), side / 1.6);
    // With a lamp 16 wide the gradient radius is 10, while the lower right rim lies nearly 12 from
    // the highlight, so that rim gets the darkest shade.
    glow.setColorAt(0, FColor.lighter(170));
    glow.setColorAt(0.6, FColor);
    glow.setColorAt(1, FColor.darker(160));
    p.setPen(QPen(FColor.darker(220), 1));
    p.setBrush(glow);
    p.drawEllipse(lamp);
}

} // namespace klv05::ui
