#ifndef KLV05_UI_WINDOW_FONT_H
#define KLV05_UI_WINDOW_FONT_H

#include <QFont>

namespace klv05::ui {

// The windows' font: "Tahoma" 8 pt, which fontconfig resolves to the desktop's sans font
// where it is not installed.
inline QFont WindowFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    return f;
}

} // namespace klv05::ui

#endif
