/*
 * Scales windows and their fonts to a percent of the design, with the state kept as dynamic
 * properties on the widgets themselves. RescaleOpenWindows passes each visible window that is not
 * excluded to ScaleWindowTo, which works out fonts from a remembered base size and the window's
 * size from its present one.
 */
#include "ui/window_scale.h"

#include "storage/QVStorage.h"

#include <QApplication>
#include <QFont>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace klv05::ui {
namespace {

const char* const kScaleProperty = "klv05_scale";
const char* const kBaseFontProperty = "klv05_base_point_size";
const char* const kNoRescaleProperty = "klv05_no_rescale";

void ScaleFont(QWidget* w, double factor)
{
    QVariant base = w->property(kBaseFontProperty);
    // The base is noted once, before the first scaling, so scalings do not add up: 10 points at
    // 150 give 15, and 100 then gives 10 again.
    if (!base.isValid()) {
        base = w->font().pointSizeF();
        w->setProperty(kBaseFontProperty, base);
    }
    QFont f = w->font();
    f.setPointSizeF(base.toDouble() * factor);
    w->setFont(f);
}

} // namespace

int WindowScale(const QWidget* window)
{
    const QVariant v = window ? window->property(kScaleProperty) : QVariant();
    return v.isValid() ? v.toInt() : 100;
}

void ScaleWindowTo(QWidget* window, int percent)
{
    if (!window || percent <= 0 || percent == WindowScale(window))
        return;
    // Read before the property changes: from 125 to 150 the size grows by 1.2, while fonts take
    // 1.5 times their base.
    const double ratio = double(percent) / WindowScale(window);
    const double factor = percent / 100.0;
    window->setProperty(kScaleProperty, percent);
    // The window's font reaches every control that does not set its own; those that do
    // (bold captions, fixed-pitch fields) are scaled one by one.
    ScaleFont(window, factor);
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (child->isWindow())
            continue;
        if (child->property(kBaseFontProperty).isValid()
            || (child->testAttribute(Qt::WA_SetFont)
                && (child->font().resolveMask() & QFont::SizeResolved)))
            ScaleFont(child, factor);
    }
    const QSize size(int(std::lround(window->width() * ratio)),
                     int(std::lround(window->height() * ratio)));
    // Shrinking stops at the minimum size hint, so the contents still fit.
    window->resize(size.expandedTo(window->minimumSizeHint()));
}

void ExcludeFromRescaling(QWidget* window)
{
    window->setProperty(kNoRescaleProperty, true);
}

void RescaleOpenWindows(int percent)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        QWidget* w = *it;
        if (!w->isVisible() || w->property(kNoRescaleProperty).toBool())
            continue;
        ScaleWindowTo(w, percent);
        for (auto* s : w->findChildren<storage::TQVStorage*>(Qt::FindDirectChildrenOnly))
            s->ScaleChanged();
    }
}

} // namespace klv05::ui
