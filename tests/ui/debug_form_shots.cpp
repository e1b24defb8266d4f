// Pictures of the protocol monitor on the demo module, for looking at (not a test):
//   xvfb-run -a build/dev/tests/ui/klv05_debug_form_shots /tmp/shots
// writes monitor.png and monitor_log.png (with QT_SCALE_FACTOR=1.5 set, the same at 150 %): lines of every kind,
// a framed answer, markers, the filter panel and the marker panel.

#include "demo_module.h"
#include "startup.h"

#include "link/adris_link.h"
#include "link/window_hooks.h"
#include "protocol/builders.h"
#include "serial/Comms.h"
#include "storage/QVDataStorageXML.h"
#include "ui/QVAdrISDebugForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// Starts the demo module, opens a port on it, puts a link on the port and has the link open its
// monitor window through the ShowDebug hook. Exchanges then run one after another, with the demo
// bus's flags changed in between so that the log gathers different kinds of lines. The window is
// grabbed twice, first with the filter and marker panels open, then with the log alone. The first
// argument is the output folder, the second the base name of the pictures. The exit code is 1 if
// the demo, the window or a picture fails.
int main(int argc, char** argv)
{
    using namespace klv05;
    konfig::IdentifyProgram();
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots");
    const QString name = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("monitor");
    QDir().mkpath(out);
    konfig::PrepareApplication(app);
    QTemporaryDir dir;
    konfig::UseThrowawaySettings(dir);

    konfig::TDemoModule demo;
    if (!konfig::StartDemoOrSay(demo, 0, "klv05_debug_form_shots"))
        return 1;
    serial::TComPort port;
    port.SetPortData(demo.PortData());
    port.SetAutoReconnect(false);
    port.Open();
    link::TQVAdrIS link;
    link.setObjectName(QStringLiteral("QVAdrIS1"));
    link.SetEcho_Odrzuc(true);
    link.SetAdrEvSynch(false);
    // With two retransmissions the request to the empty address below leaves four lines: the
    // request, two repeats and the timeout.
    link.SetRetrans(2);
    link.SetTimeOut(30);
    link.SetPort(&port);

    // Starting from the installed set and changing one member keeps the other hooks as they were.
    link::WindowHooks hooks = link::WindowHooks::Installed();
    hooks.ShowDebug = &ui::TQVAdrISDebugForm::Pokaz;
    link::WindowHooks::Install(hooks);
    link.Debug_Pokaz();
    ui::TQVAdrISDebugForm* f = ui::TQVAdrISDebugForm::LinkWindow(link);
    if (!f || !QTest::qWaitForWindowExposed(f))
        return 1;

    auto answer = std::make_unique<protocol::TPaczka>();
    const protocol::TPaczka info = protocol::PodajPaczke_GetProgInfo(1);
    link.NadajPaczke(info, *answer);
    f->AddNumberedMarker();
    link.NadajPaczke(protocol::PodajPaczke_GetProgInfo(0x12), *answer); // nobody there: 0 1 1 3
    demo.Bus().SetResetFlag(1, true);
    link.NadajPaczke(info, *answer); // red frame
    // Cleared before the error flag is set, because a reset frame wins over an error frame and the
    // next line would be red again.
    demo.Bus().SetResetFlag(1, false);
    demo.Bus().SetErrorFlag(1, true);
    link.NadajPaczke(info, *answer); // fuchsia frame
    demo.Bus().Refuse(1, info.Komenda, 1);
    link.NadajPaczke(info, *answer); // refused: kind 4
    demo.Bus().ClearRefusals(1);
    demo.Bus().SetErrorFlag(1, false);
    // Index 0 takes its text from eMrk1, so the edit is filled before the marker is inserted.
    f->eMrk1->setText(QStringLiteral("Początek próby"));
    f->WstawMarkerZdefiniowany(0);
    for (int i = 0; i < 3; ++i)
        link.NadajPaczke(info, *answer);

    f->cbFiltr->setChecked(true);
    f->cbFiltrRx->setChecked(true);
    f->cbFiltrRxEvent->setChecked(true);
    f->eFiltrRxEv->setText(QStringLiteral("OK, TO"));
    f->cbMarkeryDef->setChecked(true);
    f->eMrk2->setText(QStringLiteral("Reset modułu"));
    f->Log()->SelectRow(4);
    const auto save = [&](const QString& suffix) {
        // Lets the event loop deliver and paint what is pending before the picture is taken.
        QTest::qWait(300);
        const QRect g = f->frameGeometry();
        // Grabbing the screen area includes the title bar and frame. Where the platform gives no
        // screen picture the result is null, and the widget draws itself instead, without its
        // frame.
        const QPixmap shot = f->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
        const QString file = out + QLatin1Char('/') + name + suffix + QStringLiteral(".png");
        const bool ok = (shot.isNull() ? f->grab() : shot).save(file);
        std::printf("%s\n", file.toUtf8().constData());
        return ok;
    };
    if (!save(QString()))
        return 1;
    // The log alone, its end in view: the framed answers.
    f->cbFiltr->setChecked(false);
    f->cbMarkeryDef->setChecked(false);
    f->Log()->SelectRow(f->Model()->Ile() - 1);
    if (!save(QStringLiteral("_log")))
        return 1;
    f->close();
    return 0;
}
