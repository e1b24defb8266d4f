// Pictures of the link's statistics window and settings dialog, for looking at (not a test):
//   xvfb-run -a -s "-screen 0 1400x900x24" bash -c 'openbox & sleep 1;
//       QT_QPA_PLATFORM=xcb build/tests/ui/klv05_link_windows_shots /tmp/shots'
// writes diag_<scale>.png, konf_<scale>.png (every row, service menu open), konf_hidden_<scale>.png
// (the program's own options: no address row) and konf_list_<scale>.png (the address list
// open), at window scale 100 % and 150 %, frames included. A second argument is put into
// the names (for a run with QT_SCALE_FACTOR set).

#include "demo_module.h"
#include "startup.h"

#include "link/adris_link.h"
#include "link/window_hooks.h"
#include "protocol/builders.h"
#include "serial/Comms.h"
#include "storage/QVDataStorageXML.h"
#include "storage/QVStorage.h"
#include "ui/QVAdrISDiagForm.h"
#include "ui/QVAdrISFormKonf.h"
#include "ui/window_hooks.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

using namespace klv05;

// Grabs the window's rectangle from the screen rather than rendering the widget, so that the frame
// drawn by the window manager is in the picture, along with whatever covers the window at that
// moment. A failed write is reported on stderr and the run goes on.
void Save(QWidget* w, const QString& path)
{
    // The event loop runs during this wait, so a window just shown or rescaled gets painted before
    // the grab.
    QTest::qWait(400);
    const QRect frame = w->frameGeometry();
    QScreen* screen = w->screen();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (!shot.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Sends the requests one at a time, running the event loop until each is finished. After 5 s it
// stops waiting without an error, so a stuck exchange cannot hang the program.
void Exchange(link::TQVAdrIS& link, int n)
{
    for (int i = 0; i < n; ++i) {
        link.Nadaj(protocol::PodajPaczke_GetProgInfo(1), QStringLiteral("KLV05"));
        QElapsedTimer t;
        t.start();
        while (link.CzekamNaOdpowiedz() && t.elapsed() < 5000)
            QTest::qWait(5);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots");
    const QString tag = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(out);
    ui::InstallWindowHooks();
    QTemporaryDir dir;
    konfig::UseThrowawaySettings(dir);
    // ShowDebug is left empty because no picture needs the protocol monitor.
    link::WindowHooks::Install({
        .Konfiguruj = [](link::TQVAdrIS& l) { return ui::TQVAdrISFormKonf::Konfiguruj(l); },
        .ShowDiag = [](link::TQVAdrIS& l) { ui::TQVAdrISDiagForm::Pokaz(l); },
        .ShowDebug = {},
    });

    konfig::TDemoModule demo;
    if (!konfig::StartDemoOrSay(demo, 0, "klv05_link_windows_shots"))
        return 1;
    QMainWindow main;
    main.setObjectName(QStringLiteral("MainForm"));
    main.setWindowTitle(QStringLiteral("KLV05_Konfig"));
    main.setGeometry(60, 60, 900, 700);
    main.show();
    serial::TComPort port;
    port.SetPortData(demo.PortData());
    port.SetAutoReconnect(false);
    port.Open();
    // The link has main as its parent yet lives on the stack. Declared after main and port, it is
    // destroyed before both, so main does not try to delete it as a child.
    link::TQVAdrIS link(&main);
    link.setObjectName(QStringLiteral("QVAdrIS1"));
    link.SetAdrEvSynch(false);
    link.SetPort(&port);
    link.SetMinAdres(1);
    link.SetMaxAdres(127);
    link.SetAdres(5);
    link.SetEcho_Odrzuc(true); // the demo line echoes, as an RS-485 adapter does

    // The damaged answers are ordered before the exchanges and the place is set before the window
    // opens, because it is read on opening. The ten exchanges then give the counters something to
    // show.
    demo.Bus().SetBadCrc(2);
    link.SetFormDiagData(QStringLiteral("<DiagForm><Left>80</Left><Top>80</Top></DiagForm>"));
    link.Diag_Pokaz();
    Exchange(link, 10);
    auto* diag = ui::TQVAdrISDiagForm::LinkWindow(link);

    for (int scale : {100, 150}) {
        // Scale 150 with the tag _x gives the suffix 150_x, hence diag_150_x.png.
        const QString suffix = QStringLiteral("%1%2").arg(scale).arg(tag);
        // The program's window scale: every open window follows, a new one takes it on showing.
        storage::GlobalnaSkalaFormy().SetSkala(scale);
        Save(diag, QStringLiteral("%1/diag_%2.png").arg(out, suffix));

        const auto all = link::TDostepneOpcje(link::odAdres | link::odTimeOut | link::odRetransmisja | link::odPrzerwa
                                              | link::odPrzerwaPoPBajcie | link::odUsunEcho);
        for (bool hidden : {false, true}) {
            // The hidden pass leaves the echo row visible but takes it out of the options the user
            // may change, so the picture shows it disabled. Each pass sets all three properties,
            // since the link still holds the values of the pass before.
            link.SetDostepneOpcje(hidden ? link::TDostepneOpcje(link::TQVAdrIS::kDefaultOptions & ~link::odUsunEcho) : all);
            link.SetWidoczneOpcje(hidden ? link::TDostepneOpcje(link::TQVAdrIS::kDefaultOptions) : all);
            link.SetEcho_Odrzuc(!hidden);
            ui::TQVAdrISFormKonf konf(&main);
            konf.Ustaw(&link);
            // show() returns at once, unlike a modal run, so the code below can take pictures
            // while the dialog is open.
            konf.show();
            if (hidden) {
                Save(&konf, QStringLiteral("%1/konf_hidden_%2.png").arg(out, suffix));
            } else {
                Save(&konf, QStringLiteral("%1/konf_%2.png").arg(out, suffix));
                // The list is a window of its own that may reach beyond the dialog, so the picture
                // takes the rectangle around both.
                konf.cbAdres->showPopup();
                QTest::qWait(300);
                QWidget* popup = konf.cbAdres->view()->window();
                const QRect r = konf.frameGeometry().united(popup->frameGeometry());
                main.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                    .save(QStringLiteral("%1/konf_list_%2.png").arg(out, suffix));
                konf.cbAdres->hidePopup();
                // Hands the code over directly instead of typing it. popup() then returns at once,
                // where exec() would block until the menu closed.
                konf.ServiceCodeEntered(QStringLiteral("TAFU"));
                konf.pmSerwis->popup(konf.mapToGlobal(QPoint(40, 40)));
                QTest::qWait(300);
                const QRect m = konf.frameGeometry().united(konf.pmSerwis->frameGeometry());
                main.screen()->grabWindow(0, m.x(), m.y(), m.width(), m.height())
                    .save(QStringLiteral("%1/konf_menu_%2.png").arg(out, suffix));
                konf.pmSerwis->hide();
            }
            konf.reject();
        }
    }
    // The window closes while its link still exists, and the link lets go of the port before
    // either is destroyed. Closing frees the window, so diag must not be used after this.
    diag->close();
    link.SetPort(nullptr);
    return 0;
}
