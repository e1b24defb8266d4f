#ifndef KLV05_UI_LED_INDICATOR_H
#define KLV05_UI_LED_INDICATOR_H

// A round LED lamp whose colour the window sets (red, lime, yellow...).

#include <QColor>
#include <QWidget>

namespace klv05::ui {

class TLedIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
public:
    explicit TLedIndicator(QWidget* parent = nullptr);

    QColor Color() const { return FColor; }
    void SetColor(const QColor& c);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FColor = Qt::red;
};

} // namespace klv05::ui

#endif
