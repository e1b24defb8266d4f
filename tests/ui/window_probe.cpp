// One start of the configurator's main window on a real display, for the placement tests
// (window_placement_test.cpp), which run it under Xvfb with a window manager:
//   klv05_window_probe SETTINGS main [X Y]   shows the window; with X Y the user moves its frame
//                                            there; prints where it is and closes it
//   klv05_window_probe SETTINGS port|about   opens that dialog from the menu, twice, and
//                                            prints where it opened each time
// SETTINGS is the settings file of the run (read at the start, written at the end). Each line
// printed: "<window> <frame x> <frame y> <frame w> <frame h> <client x> <client y> <client w>
// <client h>"; a line "error <text>" and status 1 when a window does not come up.

#include "startup.h"

#include "storage/QVDataStorageXML.h"
#include "ui/CommForm.h"
#include "ui/MainForm.h"
#include "ui/about_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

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

// Opens a dialog through its menu item, prints where it settled and closes it.
template <class Dialog> void OpenAndReport(QAction* action, const char* what)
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
    action->trigger();
    if (!seen)
        Fail(QStringLiteral("%1 did not open").arg(QLatin1StringView(what)));
}

} // namespace

int main(int argc, char** argv)
{
    konfig::IdentifyProgram();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        Fail(QStringLiteral("usage: klv05_window_probe SETTINGS main [X Y] | port | about"));
    konfig::PrepareApplication(app);
    storage::WspolnyXML().SetNazwaPliku(args[0]);
    const QString what = args[1];

    int result = 0;
    {
        // No port behind it: the place is what counts here.
        ui::TMainForm w(QStringLiteral("NULL"));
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
        }
        QTimer::singleShot(0, &w, &QWidget::close);
        result = app.exec();
    }
    return result;
}
