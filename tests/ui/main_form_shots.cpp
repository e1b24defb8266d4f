// Pictures of the main window on the demo module, for looking at (not a test):
//   xvfb-run -a build/dev/tests/ui/klv05_main_form_shots /tmp/shots
// writes main_100.png and main_150.png (window scale 100 % and 150 %).

#include "demo_module.h"
#include "startup.h"

#include "ledmodule/klv05_device.h"
#include "ledmodule/klv05_session.h"
#include "storage/QVDataStorageXML.h"
#include "ui/MainForm.h"
#include "ui/window_scale.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace klv05;
    konfig::IdentifyProgram();
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots");
    QDir().mkpath(out);
    konfig::PrepareApplication(app);
    QTemporaryDir dir;
    konfig::UseThrowawaySettings(dir);

    konfig::TDemoModule demo;
    if (!konfig::StartDemoOrSay(demo, 0, "klv05_main_form_shots"))
        return 1;
    ui::TMainForm w(demo.PortData());
    konfig::ShowDemoInCaption(w);
    w.show();
    QElapsedTimer t;
    t.start();
    while (!w.Session().Device().UrzOK() && t.elapsed() < 10000)
        QTest::qWait(20);
    QTest::qWait(600);
    // A few rows in use, one pattern longer than the length.
    ledmodule::TSimple_Konfig k;
    k.Pattern_Max = 10;
    for (int i : {0, 1, 9}) {
        k.Ledy[std::size_t(i)].cfg = ledmodule::kCfgUsed;
        k.Ledy[std::size_t(i)].Pattern = 0x155u >> i % 3;
    }
    k.Ledy[9].cfg |= ledmodule::kCfgLed5V;
    k.Ledy[1].cfg &= uint8_t(~ledmodule::kCfgSharedTime);
    w.RecordToWindow(k);
    w.FSimple_Komp[1].ePattern->setText(QStringLiteral("101010101011"));
    w.StatusRefresh();
    for (int scale : {100, 150}) {
        ui::ScaleWindowTo(&w, scale);
        QTest::qWait(300);
        w.grab().save(QStringLiteral("%1/main_%2.png").arg(out).arg(scale));
    }
    w.close();
    return 0;
}
