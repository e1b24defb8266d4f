/*
 * Starts the edit with whole numbers from 0 to 100 and passes value changes on to OnChange, which
 * may be left empty.
 */
#include "ui/spin_edit.h"

#include <cmath>

namespace klv05::ui {

TSpinEdit::TSpinEdit(QWidget* parent) : QDoubleSpinBox(parent)
{
    setDecimals(0);
    setRange(0, 100);
    setAccelerated(true);
    connect(this, &QDoubleSpinBox::valueChanged, this, [this] {
        if (OnChange)
            OnChange(this);
    });
}

} // namespace klv05::ui
