// Pictures of the device data dialogs and of the main window with its "Serwis" menu open, for
// looking at (not a test). Under a window manager, once as designed and once enlarged:
//   xvfb-run -a -s "-screen 0 1400x900x24" bash -c 'openbox & sleep 1;
//     QT_QPA_PLATFORM=xcb build/tests/ui/klv05_device_data_shots /tmp/shots'
//   (and again with QT_SCALE_FACTOR=1.5 and a second folder)
// writes user_data_S.png and my_data_S.png (the program's window scale S: 100 and 150) and
// main_serwis.png, each with the window's frame.

#include "demo_module.h"
#include "startup.h"

#include "ledmodule/klv05_device.h"
#include "ledmodule/klv05_session.h"
#include "storage/QVDataStorageXML.h"
#include "storage/QVStorage.h"
#include "ui/MainForm.h"
#include "ui/UserDataForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>

namespace {

QString gShotsFolder;

// The window with its frame (and what lies over it, an open menu), as the screen shows it.
void ShootScreenArea(const QRect& area, const QString& name)
{
    QTest::qWait(300);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect r = area.intersected(screen->geometry());
    screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(gShotsFolder + u'/' + name + QStringLiteral(".png"));
}

QRect FrameOf(const QWidget& w)
{
    const QWindow* h = w.windowHandle();
    return h ? h->frameGeometry() : w.frameGeometry();
}

// The dialog on the record at the program's window scale 100 % and 150 %.
template <class Rec>
void ShootDialog(klv05::ui::TUserDataForm::TRodzaj rodzaj, const Rec& rec, const QString& name)
{
    for (int scale : {100, 150}) {
        klv05::storage::GlobalnaSkalaFormy().SetSkala(scale);
        klv05::ui::TUserDataForm f(rodzaj);
        f.Ustaw(rec);
        f.move(60, 60);
        f.show();
        (void)QTest::qWaitForWindowExposed(&f);
        ShootScreenArea(FrameOf(f), QStringLiteral("%1_%2").arg(name).arg(scale));
    }
    klv05::storage::GlobalnaSkalaFormy().SetSkala(100);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace klv05;
    konfig::IdentifyProgram();
    QApplication app(argc, argv);
    gShotsFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots");
    QDir().mkpath(gShotsFolder);
    konfig::PrepareApplication(app);
    QTemporaryDir dir;
    konfig::UseThrowawaySettings(dir);

    {
        protocol::TAdrISRec_UserData rec;
        rec.Adres = 1;
        rec.Serial = 1001;
        rec.DataProd_Y = 24;
        rec.DataProd_M = 3;
        rec.DataProd_D = 15;
        rec.UstawKoment(QStringLiteral("Hala 2, szafa sterownicza A\r\nwejście od strony rampy"));
        ShootDialog(ui::TUserDataForm::TRodzaj::UserData, rec, QStringLiteral("user_data"));
    }
    {
        protocol::TAdrISRec_AdrIS_MyData rec;
        rec.Serial = 0xFFFFFFFFu;
        rec.DataProd_Y = 23;
        rec.DataProd_M = 11;
        rec.DataProd_D = 30;
        rec.UstawKoment(QStringLiteral("partia 7"));
        ShootDialog(ui::TUserDataForm::TRodzaj::InternalData, rec, QStringLiteral("my_data"));
    }

    konfig::TDemoModule demo;
    if (!konfig::StartDemoOrSay(demo, 0, "klv05_device_data_shots"))
        return 1;
    ui::TMainForm w(demo.PortData());
    konfig::ShowDemoInCaption(w);
    w.resize(900, 500);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    QElapsedTimer t;
    t.start();
    while (!w.Session().Device().UrzOK() && t.elapsed() < 10000)
        QTest::qWait(20);
    w.StatusRefresh();
    w.activateWindow();
    QTest::keyClicks(&w, QStringLiteral("tafu"));
    QTest::keyClick(&w, Qt::Key_F4);
    QTest::qWait(100);
    QMenuBar* bar = w.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(w.mService->menuAction()).center());
    QTest::qWait(300);
    ShootScreenArea(FrameOf(w).united(w.mService->geometry()).adjusted(0, 0, 0, 0), QStringLiteral("main_serwis"));
    w.mService->close();
    w.close();
    return 0;
}
