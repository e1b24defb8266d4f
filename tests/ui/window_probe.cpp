// One start of the configurator's main window on a real display, for the placement tests
// (window_placement_test.cpp), which run it under Xvfb with a window manager:
//   klv05_window_probe SETTINGS main [X Y]   shows the window; with X Y the user moves its frame
//                                            there; prints where it is and closes it
//   klv05_window_probe SETTINGS port|about   opens that dialog from the menu, twice, and
//                                            prints where it opened each time
//   klv05_window_probe SETTINGS max          maximises the window and closes it so
//   klv05_window_probe SETTINGS unmax        shows the window (as it was closed), prints it,
//                                            un-maximises it, prints it ("normal") again
//   klv05_window_probe SETTINGS bus          on the demo module: opens the bus status window
//                                            from the "Serwis" menu, from it the device
//                                            information ("urzinfo"), the link's settings
//                                            ("konf"), twice the user data ("userdata1",
//                                            "userdata2"), the protocol monitor ("monitor")
//                                            and the link statistics ("diag"), then closes it
// SETTINGS is the settings file of the run (read at the start, written at the end). Each line
// printed: "<window> <frame x> <frame y> <frame w> <frame h> <client x> <client y> <client w>
// <client h>"; after a dialog or a window closed, "active <moment> <object name of the active
// window>" and, in "bus", "top <moment> <name>" of the one of the main and the bus status
// window that lies above the other; a line "error <text>" and status 1 when a window does
// not come up.

#include "demo_module.h"
#include "startup.h"

#include "busmaster/QVAdrISServer.h"
#include "ledmodule/klv05_session.h"
#include "ledmodule/klv05_device.h"
#include "storage/QVDataStorageXML.h"
#include "ui/CommForm.h"
#include "ui/MainForm.h"
#include "ui/QVAdrISFormKonf.h"
#include "ui/QVAdrISServerInfoForm.h"
#include "ui/UrzInfoForm.h"
#include "ui/UserDataForm.h"
#include "ui/about_dialog.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>

// Under LeakSanitizer (the ASan build): the D-Bus library, which Qt's X11 platform loads to
// look for a session bus, keeps one buffer for the life of the process. Nothing of ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so.3\n";
}

namespace {

using namespace klv05;

constexpr int kShowMs = 10000;
// The window manager frames a window and Qt corrects its place within a few hundred
// milliseconds; a window counts as settled when its frame stays put this long.
constexpr int kSettledMs = 300;

// As the window system has them now (QWidget::frameGeometry() keeps the frame of the last
// move, which may have come before the window manager framed the window).
void Print(const char* what, const QWidget& w)
{
    const QRect f = w.windowHandle()->frameGeometry();
    const QRect c = w.windowHandle()->geometry();
    std::printf("%s %d %d %d %d %d %d %d %d\n", what, f.x(), f.y(), f.width(), f.height(), c.x(),
                c.y(), c.width(), c.height());
    std::fflush(stdout);
}

[[noreturn]] void Fail(const QString& text)
{
    std::printf("error %s\n", text.toUtf8().constData());
    std::fflush(stdout);
    std::exit(1);
}

bool Framed(const QWidget& w)
{
    const QWindow* h = w.windowHandle();
    return w.isVisible() && h && h->isExposed() && !h->frameMargins().isNull();
}

// Until the window is framed and its frame has not moved for a while.
bool WaitSettled(const QWidget& w, int ms = kShowMs)
{
    QDeadlineTimer deadline(ms);
    QRect last;
    QDeadlineTimer still(kSettledMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!Framed(w)) {
            still.setRemainingTime(kSettledMs);
            continue;
        }
        if (w.windowHandle()->frameGeometry() != last) {
            last = w.windowHandle()->frameGeometry();
            still.setRemainingTime(kSettledMs);
        } else if (still.hasExpired()) {
            return true;
        }
    }
    return false;
}

void Serve(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool ServeUntil(const std::function<bool()>& done, int ms = kShowMs)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The window manager hands the focus on a moment after a window closed: the active window
// once it has stayed the same for a while.
void PrintActive(const char* moment)
{
    QDeadlineTimer deadline(kShowMs);
    QWidget* last = nullptr;
    QDeadlineTimer still(kSettledMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QWidget* now = QApplication::activeWindow();
        if (now != last) {
            last = now;
            still.setRemainingTime(kSettledMs);
        } else if (now && still.hasExpired()) {
            break;
        }
    }
    std::printf("active %s %s\n", moment,
                last ? last->objectName().toUtf8().constData() : "none");
    std::fflush(stdout);
}

// Of two windows, the one the window manager stacks higher (its list of the clients, bottom
// to top).
void PrintTop(const char* moment, const QWidget& a, const QWidget& b)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    xprop.waitForFinished(kShowMs);
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    const qsizetype list = out.indexOf(u'#');
    int ia = -1, ib = -1, i = 0;
    for (const QString& id : out.mid(list + 1).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const WId w = id.trimmed().toULongLong(&ok, 16);
        if (w == a.winId())
            ia = i;
        if (w == b.winId())
            ib = i;
        ++i;
    }
    if (ia < 0 || ib < 0)
        Fail(QStringLiteral("%1: the windows are not in the stacking list").arg(QLatin1StringView(moment)));
    std::printf("top %s %s\n", moment,
                (ia > ib ? a : b).objectName().toUtf8().constData());
    std::fflush(stdout);
}

// Opens a dialog (a menu item, a button), prints where it settled and closes it.
template <class Dialog> void OpenAndReport(const std::function<void()>& open, const char* what)
{
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        poll.stop();
        if (!WaitSettled(*d))
            Fail(QStringLiteral("%1 did not settle").arg(QLatin1StringView(what)));
        Print(what, *d);
        seen = true;
        d->reject();
    });
    poll.start(10);
    open();
    if (!seen)
        Fail(QStringLiteral("%1 did not open").arg(QLatin1StringView(what)));
}

template <class Dialog> void OpenAndReport(QAction* action, const char* what)
{
    OpenAndReport<Dialog>([action] { action->trigger(); }, what);
}

// A right click on the row of `adres` and a click on `item` of its menu, as the user does.
void ChooseFromRowMenu(ui::TQVAdrISServerInfoForm& w, int busAddress, QAction* item)
{
    int row = -1;
    for (int r = 0; r < w.Model()->rowCount(); ++r)
        if (w.Model()->Adres(r) == busAddress)
            row = r;
    if (row < 0)
        Fail(QStringLiteral("no row of address %1").arg(busAddress));
    QWidget* viewport = w.dgSts->viewport();
    const QPoint at = w.dgSts->visualRect(w.Model()->index(row, 1)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &click);
    if (!ServeUntil([&] { return w.pmUrz->isVisible(); }))
        Fail(QStringLiteral("the row's menu did not open"));
    Serve(200);
    QTest::mouseClick(w.pmUrz, Qt::LeftButton, {}, w.pmUrz->actionGeometry(item).center());
}

// The bus status window and what opens from it, on the demo module.
void BusWindows(ui::TMainForm& w)
{
    ledmodule::Klv05Session& session = w.Session();
    if (!ServeUntil([&] { return session.Device().UrzOK() && session.Device().UrzProgInfo().UserDataOK; }))
        Fail(QStringLiteral("the demo module was not read"));
    w.aDevices->trigger();
    ui::TQVAdrISServerInfoForm* bus = ui::TQVAdrISServerInfoForm::ServerWindow(session.Master());
    if (!bus || !WaitSettled(*bus))
        Fail(QStringLiteral("the bus status window did not settle"));
    Print("bus", *bus);
    PrintActive("bus");
    if (!ServeUntil([&] { return bus->Model()->rowCount() > 0; }))
        Fail(QStringLiteral("the bus status window shows no row"));

    OpenAndReport<ui::TUrzInfoForm>([&] { ChooseFromRowMenu(*bus, 1, bus->aInfo); }, "urzinfo");
    PrintActive("urzinfo");
    PrintTop("urzinfo", w, *bus);
    OpenAndReport<ui::TQVAdrISFormKonf>([&] { bus->bConfiguration->click(); }, "konf");
    PrintActive("konf");
    PrintTop("konf", w, *bus);
    for (const char* n : {"userdata1", "userdata2"}) {
        OpenAndReport<ui::TUserDataForm>([&] { ChooseFromRowMenu(*bus, 1, bus->aEdytuj); }, n);
        PrintActive(n);
    }
    PrintTop("userdata", w, *bus);
    // The link's own windows, which stay open beside the others until closed.
    const auto openLinkWindow = [&](QPushButton* button, const char* objectName, const char* what) {
        button->click();
        QWidget* shown = nullptr;
        ServeUntil([&] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->objectName() == QLatin1StringView(objectName) && t->isVisible())
                    shown = t;
            return shown != nullptr;
        });
        if (!shown || !WaitSettled(*shown))
            Fail(QStringLiteral("%1 did not settle").arg(QLatin1StringView(what)));
        Print(what, *shown);
        shown->close();
        PrintActive(what);
    };
    openLinkWindow(bus->bDebug, "QVAdrISDebugForm", "monitor");
    openLinkWindow(bus->bDiag, "QVAdrISDiagForm", "diag");
    bus->close();
    PrintActive("closed");
}

} // namespace

int main(int argc, char** argv)
{
    konfig::IdentifyProgram();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        Fail(QStringLiteral("usage: klv05_window_probe SETTINGS main [X Y] | port | about | max | unmax | bus"));
    konfig::PrepareApplication(app);
    storage::WspolnyXML().SetNazwaPliku(args[0]);
    const QString what = args[1];

    int result = 0;
    {
        // No port behind it where the place is all that counts; the demo module where the
        // windows show a device.
        konfig::TDemoModule demo;
        if (what == QLatin1StringView("bus") && !konfig::StartDemoOrSay(demo, 0, "klv05_window_probe"))
            Fail(QStringLiteral("no demo module"));
        ui::TMainForm w(what == QLatin1StringView("bus") ? demo.PortData() : QStringLiteral("NULL"));
        w.show();
        if (!WaitSettled(w))
            Fail(QStringLiteral("the main window did not settle"));
        if (what == QLatin1StringView("main") && args.size() >= 4) {
            const QPoint to(args[2].toInt(), args[3].toInt());
            w.move(to);
            QDeadlineTimer deadline(kShowMs);
            while (w.windowHandle()->frameGeometry().topLeft() != to && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            WaitSettled(w);
        }
        Print("main", w);
        if (what == QLatin1StringView("port")) {
            for (const char* n : {"port1", "port2"})
                OpenAndReport<ui::TCommFrm>(w.aPort, n);
        } else if (what == QLatin1StringView("about")) {
            for (const char* n : {"about1", "about2"})
                OpenAndReport<ui::TAboutDialog>(w.aOProgramie, n);
        } else if (what == QLatin1StringView("max")) {
            w.showMaximized();
            if (!ServeUntil([&] { return w.isMaximized(); }) || !WaitSettled(w))
                Fail(QStringLiteral("the main window was not maximised"));
            Print("max", w);
        } else if (what == QLatin1StringView("unmax")) {
            w.showNormal();
            if (!ServeUntil([&] { return !w.isMaximized(); }) || !WaitSettled(w))
                Fail(QStringLiteral("the main window did not come back from maximised"));
            Print("normal", w);
        } else if (what == QLatin1StringView("bus")) {
            BusWindows(w);
        }
        QTimer::singleShot(0, &w, &QWidget::close);
        result = app.exec();
    }
    return result;
}
