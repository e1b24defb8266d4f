#ifndef KLV05_UI_SPIN_EDIT_H
#define KLV05_UI_SPIN_EDIT_H

// A numeric edit with up/down buttons: minimum, maximum, step and decimals; OnChange reports
// every change of the value (typed, stepped or set by the program).

#include <QDoubleSpinBox>

#include <functional>

namespace klv05::ui {

class TSpinEdit : public QDoubleSpinBox
{
    Q_OBJECT
    Q_PROPERTY(double Value READ Value WRITE SetValue)
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    void SetRange(double minimum, double maximum) { setRange(minimum, maximum); }
    void SetStep(double step) { setSingleStep(step); }
    // 0 decimals shows whole numbers.
    void SetDecimals(int decimals) { setDecimals(decimals); }
    double Value() const { return value(); }
    int IntValue() const { return int(std::lround(value())); }
    // Clamped to the range.
    void SetValue(double v) { setValue(v); }

    std::function<void(TSpinEdit* Sender)> OnChange;
};

} // namespace klv05::ui

#endif
