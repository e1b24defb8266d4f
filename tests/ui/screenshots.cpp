// Shows the dialogs as a user sees them and writes a picture of each to a folder, at the
// program's window scale 100 % and 200 %: run under xvfb-run (xcb) and look at the files.
//   xvfb-run -a build/dev/tests/ui/klv05_ui_screenshots /tmp/klv05_shots
// The port list comes from the converter stand-in (KLV05_FTD2XX_LIB) and KLV05_PORTMAP.

#include "framework/program_info.h"
#include "serial/Comms.h"
#include "serial/D2XXUnit_qv.h"
#include "storage/QVDataStorageXML.h"
#include "ui/CommForm.h"
#include "ui/qt_translation.h"
#include "ui/QVStorageSkalaFormyEditForm.h"
#include "ui/about_dialog.h"
#include "ui/info_form.h"
#include "ui/owner_drawn_combo.h"
#include "ui/window_hooks.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Set once in main before the first picture; Save and SaveScreen put it in front of each file name
// and do not create the folder themselves.
QString gFolder;

// Pictures one widget alone: grab() renders it into a pixmap, so an open drop-down list, being a
// window of its own, is not in it and needs SaveScreen.
void Save(QWidget& w, const QString& name)
{
    // qWait keeps the event loop running, so pending layout and paint events are handled before
    // the grab.
    QTest::qWait(150);
    w.grab().save(gFolder + u'/' + name + QStringLiteral(".png"));
}

// Copies a rectangle of the screen with whatever windows lie there, so `area` is in screen
// coordinates and the windows must already be shown.
void SaveScreen(const QRect& area, const QString& name)
{
    QTest::qWait(150);
    QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(gFolder + u'/' + name + QStringLiteral(".png"));
}

// Does its work only with a library that exports klvfake_Plug; if loading or the lookup fails, it
// returns before plugging or opening anything. Runs before Shoot so that the dialogs find the
// converters.
void PlugConverters()
{
    void* lib = ::dlopen(qPrintable(klv05::serial::d2xx::DefaultLibraryName()), RTLD_NOW);
    auto plug = lib ? reinterpret_cast<int (*)(const char*, const char*, int, unsigned)>(::dlsym(lib, "klvfake_Plug"))
                    : nullptr;
    if (!plug)
        return;
    for (auto [serial, name] : {std::pair{"FT12AB34A", "Dual RS485 A"}, std::pair{"FT12AB34B", "Dual RS485 B"},
                                std::pair{"A1B2", "USB-RS485 Cable"}}) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            ::close(fds[1]);
            plug(serial, name, fds[0], 0);
        }
    }
    // The handle is not closed here, so the device stays open through both scales.
    klv05::serial::d2xx::Handle h = nullptr;
    klv05::serial::d2xx::CurrentLibrary()->OpenEx("A1B2", h); // held open: shown as busy
}

// Writes eight pictures a call, sixteen over the two scales; the scale at the end of each name
// keeps the second call from overwriting the first.
void Shoot(int scale)
{
    using namespace klv05;
    storage::GlobalnaSkalaFormy().SetSkala(scale);
    const QString s = QString::number(scale);

    // One port serves the three dialogs below, and what a block sets on it stays set: the
    // port-only dialog still has SetPokazNazwyComReg(true) from the block before.
    serial::TComPort port;
    port.SetAutoReconnect(false);
    port.SetPortData(QStringLiteral("COM;7"));
    port.SetBaudRate(250000);
    port.SetShowUserBaudRate(true);
    port.SetUserBaudRateEditable(true);
    port.SetUserBaudRates(QStringLiteral("31250"));
    {
        ui::TCommFrm f;
        f.Ustaw(&port, false);
        f.show();
        Save(f, QStringLiteral("port_dialog_") + s);
        f.BxPort->showPopup();
        // The smallest rectangle holding both the dialog's frame and the list's window, widened by
        // 4 on each side, so a list reaching past the dialog is not cut off.
        const QRect area = f.frameGeometry().united(f.BxPort->view()->window()->frameGeometry()).adjusted(-4, -4, 4, 4);
        SaveScreen(area, QStringLiteral("port_dialog_list_") + s);
        f.BxPort->hidePopup();
    }
    {
        port.SetPokazNazwyComReg(true);
        ui::TCommFrm f;
        f.Ustaw(&port, true);
        f.show();
        Save(f, QStringLiteral("port_dialog_service_") + s);
        f.BxPort->showPopup();
        const QRect area = f.frameGeometry().united(f.BxPort->view()->window()->frameGeometry()).adjusted(-4, -4, 4, 4);
        SaveScreen(area, QStringLiteral("port_dialog_service_list_") + s);
        f.BxPort->hidePopup();
    }
    {
        port.SetWidoczneOpcje(serial::oPort);
        ui::TCommFrm f;
        f.Ustaw(&port, false);
        f.show();
        Save(f, QStringLiteral("port_dialog_port_only_") + s);
    }
    {
        QWidget main;
        main.setGeometry(40, 40, 640, 360);
        main.show();
        auto* info = new ui::TInfoForm(QStringLiteral("Wysyłanie nastaw..."), &main);
        info->Pokaz(false);
        Save(*info, QStringLiteral("info_window_") + s);
        info->Zamknij(false);
    }
    {
        ui::TAboutDialog d;
        d.show();
        Save(d, QStringLiteral("about_") + s);
    }
    {
        QWidget owner;
        auto* qvds = new storage::TQVDataStorageXml(&owner);
        qvds->SetMainDataStorage(true);
        qvds->SetAktywny(false);
        // Declared after `owner`, so it is destroyed first, while the storage it was given by
        // reference still exists.
        ui::TSkalaFormyEditForm d(*qvds);
        d.show();
        Save(d, QStringLiteral("scale_dialog_") + s);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    klv05::ui::InstallWindowHooks();
    klv05::ui::LoadQtTranslation(app);
    // Removed with its contents when main returns, after the last window is gone.
    QTemporaryDir settings;
    klv05::storage::WspolnyXML().SetNazwaPliku(settings.filePath(QStringLiteral("s.xml")));
    klv05::storage::WspolnyXML().AutoZapis = false;
    klv05::framework::GlobalProgramInfo().UstawProgID(1, 47, 98, QStringLiteral("KLV05_Konfig"));
    gFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/klv05_shots");
    QDir().mkpath(gFolder);
    PlugConverters();
    for (int scale : {100, 200})
        Shoot(scale);
    return 0;
}
