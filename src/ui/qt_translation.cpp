/*
 * Installs Qt's qtbase catalogue for one language; the application owns the translator once it
 * loads, and a failed load deletes it at once.
 */
#include "ui/qt_translation.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace klv05::ui {

bool LoadQtTranslation(QApplication& app, const QString& language)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_") + language,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace klv05::ui
