// QVUpdateFinalExe: the update finaliser. Started by the configurator when it ends, with
// the path of a post-update script as its only argument. It waits for the configurator to
// be gone, performs the script (which restarts the configurator), shows a small window
// meanwhile, and removes its own executable and, when it is then empty, its private
// folder. A running program may delete its own file on Linux, so nothing is left behind
// to finish the clean-up. When an item of the script fails (the old file is then put back
// where it can be), the window says so for a while and the exit status is 1.
//
// All of that only when it runs from the private folder the configurator made for it
// (update/file_ops.h) with its script in there. Run from anywhere else (the copy installed
// with the package, a copy made by hand, with --help or a script of one's own) it says
// what it is for and changes nothing: no script is carried out, nothing is removed.

#include "finaliser_window.h"

#include "update/QVUpdateFinalEXE_Data.h"
#include "update/file_ops.h"
#include "xml/conversions.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <unistd.h>

namespace {

using namespace klv05;

// The configurator is given this long to end before its files are replaced.
constexpr auto kWaitBeforeScript = std::chrono::milliseconds(2000);
constexpr auto kWaitBeforeEnd = std::chrono::milliseconds(1000);
// A failure stays on the screen long enough to be read (KLV05_FINALISER_MESSAGE_MS
// shortens it for tests).
constexpr int kFailureShownMs = 8000;

std::atomic<int> gExitCode{0};

std::chrono::milliseconds FailureShown()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("KLV05_FINALISER_MESSAGE_MS", &ok);
    return std::chrono::milliseconds(ok && ms >= 0 ? ms : kFailureShownMs);
}

void Show(finaliser::TFinaliserWindow& window, const QString& text)
{
    QMetaObject::invokeMethod(&window, "ShowText", Qt::BlockingQueuedConnection, Q_ARG(QString, text));
}

// Removes the finaliser's executable and its folder when nothing else is left in it.
void RemoveSelf(const QString& exe)
{
    ::unlink(exe.toLocal8Bit().constData());
    QDir().rmdir(QFileInfo(exe).absolutePath());
}

void Work(finaliser::TFinaliserWindow& window, const QString& scriptPath, const QString& exe)
{
    try {
        update::TQVUpdateFinalEXE_Data data;
        data.CzytajZPliku(scriptPath);
        Show(window, data.Aktualizacja ? QStringLiteral("Aktualizacja programu...")
                                     : QStringLiteral("Cofanie ostatniej aktualizacji..."));
        QMetaObject::invokeMethod(&window, "SetDirection", Qt::BlockingQueuedConnection,
                                  Q_ARG(bool, data.Aktualizacja));
        std::this_thread::sleep_for(kWaitBeforeScript);
        const bool ok = data.Execute();
        if (ok) {
            Show(window, QStringLiteral("Proszę czekać..."));
            RemoveSelf(exe);
            std::this_thread::sleep_for(kWaitBeforeEnd);
        } else {
            const QString text = data.Aktualizacja
                                     ? QStringLiteral("Aktualizacja nie powiodła się.")
                                     : QStringLiteral("Cofnięcie aktualizacji nie powiodło się.");
            Show(window, text);
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
            gExitCode = 1;
            RemoveSelf(exe);
            std::this_thread::sleep_for(FailureShown());
        }
    } catch (const std::exception&) {
        // A script that cannot be read or performed: end anyway, the executable stays.
    }
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

const char kWhatItIsFor[] =
    "QVUpdateFinalExe kończy aktualizację programu KLV05_Konfig: uruchamia go sam program, z katalogu\n"
    "tymczasowego przygotowanego dla niego, gdy pobrał aktualizację i kończy pracę. Uruchomiony w inny\n"
    "sposób niczego nie zmienia.\n";

// Our executable as the system started it, symbolic links resolved.
QString OwnExecutable()
{
    char* real = ::realpath("/proc/self/exe", nullptr);
    const QString exe = real != nullptr ? QString::fromLocal8Bit(real) : QString();
    std::free(real);
    return exe;
}

// Started by the configurator: from its private folder, the script beside us.
bool StartedForAnUpdate(const QString& exe, const QString& scriptPath)
{
    const QString folder = QFileInfo(exe).absolutePath();
    return !exe.isEmpty() && update::IsFinaliserFolder(folder) &&
           QFileInfo(QFileInfo(scriptPath).absolutePath()).canonicalFilePath() == folder;
}

} // namespace

int main(int argc, char** argv)
{
    const QString exe = OwnExecutable();
    if (argc < 2 || !StartedForAnUpdate(exe, QString::fromLocal8Bit(argv[1]))) {
        const bool asked = argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fputs(kWhatItIsFor, asked ? stdout : stderr);
        return asked ? 0 : 2;
    }
    // Started at the configurator's end there may be no display left; the script must
    // still be carried out.
    const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (noDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (noDisplay)
        qunsetenv("QT_QPA_PLATFORM"); // the restarted program finds its own way to a display
    xml::SetBooleanTextMode(xml::BooleanTextMode::LettersOnly);
    const QString scriptPath = QString::fromLocal8Bit(argv[1]);

    finaliser::TFinaliserWindow window(int(QRandomGenerator::global()->bounded(3)));
    window.show();
    std::thread worker(Work, std::ref(window), scriptPath, exe);
    const int rc = app.exec();
    worker.join();
    return rc != 0 ? rc : gExitCode.load();
}
