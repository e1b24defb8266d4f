// klv05-sim: simulated AdrIS devices (the KLV05 module's application program and plain
// identity devices) on the master end of a new pseudo-terminal. The command line is in
// sim/options.h and `klv05-sim --help`.

#include "sim/bus.h"
#include "sim/options.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

void PrintError(const QString& text)
{
    std::fprintf(stderr, "klv05-sim: %s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    const klv05::sim::ParsedArguments parsed = klv05::sim::ParseArguments(args);
    if (!parsed.ok) {
        PrintError(parsed.error);
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(klv05::sim::HelpText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    // SIGINT and SIGTERM are taken by sigwait() below; blocked before the bus thread
    // starts, so that thread inherits the mask and never sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    klv05::sim::Bus bus;
    QString error;
    if (!klv05::sim::ApplyOptions(parsed.options, bus, &error)) {
        PrintError(error);
        return 2;
    }
    if (!parsed.options.logFile.isEmpty() && !bus.OpenLog(parsed.options.logFile, &error)) {
        PrintError(QStringLiteral("%1: %2").arg(parsed.options.logFile, error));
        return 1;
    }
    klv05::sim::SimError startError = klv05::sim::SimError::Ok;
    const QString path = bus.Start(&startError, &error);
    if (path.isEmpty()) {
        PrintError(QStringLiteral("%1: %2").arg(toString(startError), error));
        return 1;
    }
    std::printf("pty: %s\n", path.toLocal8Bit().constData());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    bus.Stop();
    if (!klv05::sim::WriteFlashDump(parsed.options, bus, &error)) {
        PrintError(QStringLiteral("%1: %2").arg(parsed.options.flashDump, error));
        return 1;
    }
    return 0;
}
