#ifndef KLV05_UI_QT_TRANSLATION_H
#define KLV05_UI_QT_TRANSLATION_H

#include <QString>

class QApplication;

namespace klv05::ui {

// Loads Qt's own translation of its standard dialogs and buttons ("pl" by default), so
// they speak the program's language; false when it is not installed.
bool LoadQtTranslation(QApplication& app, const QString& language = QStringLiteral("pl"));

} // namespace klv05::ui

#endif
