// klv05-bench-gui: the configurator's start and store, offscreen, on the demo module at
// 9600 baud emulation. Not a test: it prints figures, the last line
//   gui: start_to_shown_ms=N rss_mb=N store_s=S
// start_to_shown_ms: from the process start to the main window shown; rss_mb: resident
// memory once the module is connected; store_s: "Zapisz nastawy w moduliku" until its
// outcome box shows.

#include "bench_stats.h"
#include "demo_module.h"
#include "startup.h"

#include "ledmodule/klv05_device.h"
#include "ledmodule/klv05_session.h"
#include "storage/QVDataStorageXML.h"
#include "threads/QVThread.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

// Milliseconds since the process started (its start time in /proc against the boot clock).
double MsSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22, starttime
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv)
{
    using namespace klv05;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    konfig::IdentifyProgram();
    QApplication app(argc, argv);
    konfig::PrepareApplication(app);
    QTemporaryDir dir;
    konfig::UseThrowawaySettings(dir);

    konfig::TDemoModule demo;
    if (!konfig::StartDemoOrSay(demo, 9600, "klv05-bench-gui"))
        return 1;
    ui::TMainForm w(demo.PortData());
    konfig::ShowDemoInCaption(w);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 1;
    const double shownMs = MsSinceProcessStart();

    QElapsedTimer t;
    t.start();
    while (!w.Session().Device().UrzOK() && t.elapsed() < 20000)
        QTest::qWait(10);
    if (!w.Session().Device().UrzOK()) {
        std::fprintf(stderr, "klv05-bench-gui: the demo module did not connect\n");
        return 1;
    }
    QTest::qWait(300);
    const double rss = bench::ResidentMb();

    QString outcome;
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            outcome = box->text();
            box->accept();
        }
    });
    boxWatch.start(5);
    t.restart();
    w.bWriteToModule->click();
    while (outcome.isEmpty() && t.elapsed() < 120000)
        QTest::qWait(5);
    const double storeS = double(t.elapsed()) / 1000.0;
    while (w.Storing())
        QTest::qWait(10);
    std::printf("store outcome: %s\n", outcome.toUtf8().constData());
    w.close();
    if (outcome != QStringLiteral("Status operacji: OK"))
        return 1;
    std::printf("gui: start_to_shown_ms=%.0f rss_mb=%.0f store_s=%.2f\n", shownMs, rss, storeS);
    return 0;
}
