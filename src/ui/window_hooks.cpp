#include "ui/window_hooks.h"

#include "busmaster/window_hooks.h"
#include "link/window_hooks.h"
#include "serial/window_hooks.h"
#include "storage/window_hooks.h"
#include "ui/CommForm.h"
#include "ui/QVAdrISDebugForm.h"
#include "ui/QVAdrISDiagForm.h"
#include "ui/QVAdrISFormKonf.h"
#include "ui/QVAdrISServerInfoForm.h"
#include "ui/QVAdrISServerSzukUrzForm.h"
#include "ui/QVStorageSkalaFormyEditForm.h"
#include "ui/UrzInfoForm.h"
#include "ui/UserDataForm.h"
#include "ui/message_boxes.h"
#include "ui/window_scale.h"
#include "ui/window_storage.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <utility>

namespace klv05::ui {

void InstallWindowHooks()
{
    // Every layer's whole value is built here and installed at once. A hook left out is
    // empty on purpose, and the layer behaves as without that window. There is one:
    //   busmaster: Ostrzezenie (the device's warning box: the configurator has never shown
    //              it, and a box popping up over the main window would change its behaviour)
    // tests/ui/window_hooks_test.cpp keeps the same list.
    storage::WindowHooks storageHooks;
    storageHooks.FormAccess = NewWindowFormAccess;
    storageHooks.Rescaler = RescaleOpenWindows;
    storageHooks.ScreenDpi = [] {
        const QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->logicalDotsPerInch() : 96.0;
    };
    storageHooks.ScaleDialog = [](storage::TQVStorage& storage) {
        TSkalaFormyEditForm dialog(storage, qobject_cast<QWidget*>(storage.parent()));
        dialog.exec();
    };
    storage::WindowHooks::Install(std::move(storageHooks));

    serial::WindowHooks serialHooks;
    serialHooks.SettingsDialog = [](serial::TComPort& port) { return TCommFrm::Konfiguruj(port); };
    serialHooks.ErrorMessageBox = [](const QString& text) { ShowError(nullptr, text); };
    serial::WindowHooks::Install(std::move(serialHooks));

    klv05::link::WindowHooks linkHooks;
    linkHooks.Konfiguruj = [](klv05::link::TQVAdrIS& l) { return TQVAdrISFormKonf::Konfiguruj(l); };
    linkHooks.ShowDiag = [](klv05::link::TQVAdrIS& l) { TQVAdrISDiagForm::Pokaz(l); };
    linkHooks.ShowDebug = [](klv05::link::TQVAdrIS& l) { TQVAdrISDebugForm::Pokaz(l); };
    klv05::link::WindowHooks::Install(std::move(linkHooks));
    busmaster::WindowHooks busmasterHooks;
    busmasterHooks.InfoWindow = &TQVAdrISServerInfoForm::Window;
    busmasterHooks.SearchWindow = &TQVAdrISServerSzukUrzForm::Utworz;
    busmasterHooks.DeviceInfoWindow = &TUrzInfoForm::Pokaz;
    busmasterHooks.UserDataEditor = [](protocol::TAdrISRec_UserData& rec) { return Edytuj(rec); };
    busmasterHooks.MyDataEditor = [](protocol::TAdrISRec_AdrIS_MyData& rec) { return Edytuj(rec); };
    busmaster::WindowHooks::Install(std::move(busmasterHooks));
}

} // namespace klv05::ui
