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

// The fixed-pitch font of logs, addresses, patterns and tables: "Courier New" 8 pt, falling
// back to the desktop's monospace font where it is not installed.
inline QFont FixedPitchFont(bool bold = false)
{
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSize(8);
    f.setBold(bold);
    return f;
}

} // namespace klv05::ui

#endif
