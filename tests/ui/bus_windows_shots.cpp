// Pictures of the bus status, device search and device information windows on simulated
// devices, for looking at (not a test). Under a window manager, so the frames show:
//   xvfb-run -a -s "-screen 0 1400x900x24" bash -c 'openbox & sleep 1;
//       QT_QPA_PLATFORM=xcb build/tests/ui/klv05_bus_windows_shots /tmp/shots'
// (one line)
// writes bus_status_<N>.png, bus_search_<N>.png, bus_search_many_<N>.png (a bus full of
// devices) and urz_info_<N>.png, N being the scale
// factor in percent (QT_SCALE_FACTOR, 100 without it).

#include "com_number.h"
#include "sim_bus_on_pty.h"

#include "busmaster/window_hooks.h"
#include "ledmodule/klv05_session.h"
#include "sim/bus.h"
#include "sim/klv05_device.h"
#include "storage/QVDataStorageXML.h"
#include "ui/QVAdrISServerInfoForm.h"
#include "ui/QVAdrISServerSzukUrzForm.h"
#include "ui/UrzInfoForm.h"
#include "ui/window_geometry.h"
#include "ui/window_hooks.h"


#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>

namespace {

// The window with its frame, as it is on the screen.
void Shoot(QWidget* w, const QString& file)
{
    QTest::qWait(400);
    const QRect f = w->frameGeometry();
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    s->grabWindow(0, f.x(), f.y(), f.width(), f.height()).save(file);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace klv05;
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots");
    QDir().mkpath(out);
    const int scale = int(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble() * 100 + 0.5);
    QTemporaryDir dir;
    storage::WspolnyXML().SetNazwaPliku(dir.filePath(QStringLiteral("settings.xml")));
    storage::WspolnyXML().AutoZapis = false;
    ui::InstallWindowHooks();
    busmaster::WindowHooks hooks = busmaster::WindowHooks::Installed();
    hooks.InfoWindow = &ui::TQVAdrISServerInfoForm::Window;
    hooks.SearchWindow = &ui::TQVAdrISServerSzukUrzForm::Utworz;
    hooks.DeviceInfoWindow = &ui::TUrzInfoForm::Pokaz;
    busmaster::WindowHooks::Install(hooks);

    sim::Bus bus;
    sim::Klv05Config module = sim::DefaultKlv05Config(1);
    module.UserData.UstawKoment(QStringLiteral("Hala produkcyjna nr 2, tablica sygnalizacyjna A, pole 7"));
    bus.AddKlv05(module);
    bus.AddInfo(0x12, 0x0412);
    bus.AddInfo(0x5A, 0x045A);
    const QString pty = klv05::test::StartOnPty(bus);
    if (pty.isEmpty())
        return 1;
    ledmodule::Klv05SessionSettings settings;
    settings.port.PortData = klv05::test::ComPortData(klv05::test::MapComNumber(pty));
    settings.link.Echo_Odrzuc = false;
    ledmodule::Klv05Session session(settings);
    if (!session.Open()) {
        std::fprintf(stderr, "%s\n", session.Port().LastErrTekst().toUtf8().constData());
        return 1;
    }
    QElapsedTimer t;
    t.start();
    session.Master().Sts_OdpytujUrz(0x12, true);
    while ((!session.Device().UrzOK() || !session.Master().Sts_UrzOK(0x12)) && t.elapsed() < 10000)
        QTest::qWait(20);
    // A reset seen a moment ago, in red.
    session.Device().Wyslij_Reset();
    t.restart();
    while (t.elapsed() < 5000 && (session.Master().Sts_PodajStatusUrz(1).FCzasLastReset == busmaster::TTimePoint{} ||
                                  !session.Device().UrzOK()))
        QTest::qWait(20);

    session.Master().Info_Pokaz();
    ui::TQVAdrISServerInfoForm* info = ui::TQVAdrISServerInfoForm::ServerWindow(session.Master());
    info->RefreshList();
    Shoot(info, QStringLiteral("%1/bus_status_%2.png").arg(out).arg(scale));

    {
        ui::TUrzInfoForm dlg(info);
        dlg.Ustaw(&session.Device());
        ui::CentreOver(&dlg, info);
        dlg.show();
        Shoot(&dlg, QStringLiteral("%1/urz_info_%2.png").arg(out).arg(scale));
    }

    session.Link().SetTimeOut(20);
    session.Link().SetRetrans(0);
    session.Master().Szukanie_Start();
    ui::TQVAdrISServerSzukUrzForm* szuk = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<ui::TQVAdrISServerSzukUrzForm*>(w); s && s->isVisible())
            szuk = s;
    t.restart();
    while (szuk && szuk->Addr() < 0x64 && t.elapsed() < 30000)
        QTest::qWait(5);
    if (szuk)
        Shoot(szuk, QStringLiteral("%1/bus_search_%2.png").arg(out).arg(scale));
    session.Master().Szukanie_Przerwij();
    QTest::qWait(200);

    // A bus full of devices: the list of found addresses scrolls to the newest. Each answer
    // a little late, so the window is still there when the picture is taken.
    for (int a = 0x20; a < 0x7F; ++a)
        if (a != 0x5A)
            bus.AddInfo(uint8_t(a), uint16_t(0x0400 + a));
    bus.SetAnswerDelay(std::chrono::milliseconds(40));
    session.Link().SetTimeOut(100);
    session.Master().Szukanie_Start();
    QPointer<ui::TQVAdrISServerSzukUrzForm> wiele;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<ui::TQVAdrISServerSzukUrzForm*>(w); s && s->isVisible())
            wiele = s;
    t.restart();
    while (wiele && wiele->Addr() < 0x68 && t.elapsed() < 30000)
        QTest::qWait(5);
    if (wiele)
        Shoot(wiele, QStringLiteral("%1/bus_search_many_%2.png").arg(out).arg(scale));
    session.Master().Szukanie_Przerwij();
    QTest::qWait(200);
    info->close();
    return 0;
}
