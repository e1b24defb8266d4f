#include "storage/QVDataStorageXML.h"
#include "ui/window_hooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Real windows, without a display unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    klv05::ui::InstallWindowHooks();
    // The run's windows keep their settings in a file of their own, never written at the end.
    QTemporaryDir dir;
    klv05::storage::WspolnyXML().SetNazwaPliku(dir.filePath(QStringLiteral("settings.xml")));
    klv05::storage::WspolnyXML().AutoZapis = false;
    return RUN_ALL_TESTS();
}
