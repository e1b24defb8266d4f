// klv05-sim: simulated AdrIS devices (the KLV05 module's application program and plain
// identity devices) on the master end of a new pseudo-terminal. The command line is in
// sim/options.h and `klv05-sim --help`.

#include "sim/bus.h"
#include "sim/control_fifo.h"
#include "sim/module_socket.h"
#include "sim/options.h"

#include "framework/command_line.h"
#include "framework/file_io.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>

namespace {

void PrintError(const QString& text)
{
    std::fprintf(stderr, "klv05-sim: %s\n", text.toLocal8Bit().constData());
}

// The module in the socket's place at exit, else the one removed last.
bool WriteSocketFlash(const klv05::sim::ModuleSocket& socket, const QString& path, QString* error)
{
    const std::optional<QString> hex = socket.FlashHex();
    if (!hex) {
        *error = QStringLiteral("no KLV05 on the bus");
        return false;
    }
    return klv05::framework::WriteWholeFile(path, hex->toLatin1(), error);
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
    if (parsed.options.version) {
        std::printf("%s\n", klv05::framework::VersionLine(QStringLiteral("klv05-sim")).toLocal8Bit().constData());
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
    // The module at the first KLV05's address may be swapped through the control pipe.
    std::unique_ptr<klv05::sim::ModuleSocket> socket;
    klv05::sim::ControlFifo control;
    if (!parsed.options.controlFifo.isEmpty()) {
        for (const klv05::sim::DeviceSpec& d : parsed.options.devices) {
            if (d.kind == klv05::sim::DeviceSpec::Kind::Klv05) {
                socket = std::make_unique<klv05::sim::ModuleSocket>(bus, d.busAddress);
                break;
            }
        }
        if (!socket) {
            PrintError(QStringLiteral("--control: no KLV05 on the bus"));
            return 2;
        }
        if (!control.Open(parsed.options.controlFifo, &error)) {
            PrintError(QStringLiteral("%1: %2").arg(parsed.options.controlFifo, error));
            return 1;
        }
    }
    klv05::sim::SimError startError = klv05::sim::SimError::Ok;
    const QString path = bus.Start(&startError, &error);
    if (path.isEmpty()) {
        PrintError(QStringLiteral("%1: %2").arg(toString(startError), error));
        return 1;
    }
    std::printf("pty: %s\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
    if (socket) {
        control.Start([&](const QString& line) {
            if (line.isEmpty())
                return;
            QString why;
            if (const auto done = socket->Execute(line, &why)) {
                std::printf("control: %s\n", done->toLocal8Bit().constData());
                std::fflush(stdout);
            } else {
                PrintError(QStringLiteral("control: %1: %2").arg(line, why));
            }
        });
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    control.Close();
    bus.Stop();
    if (socket && !parsed.options.flashDump.isEmpty()) {
        if (!WriteSocketFlash(*socket, parsed.options.flashDump, &error)) {
            PrintError(QStringLiteral("%1: %2").arg(parsed.options.flashDump, error));
            return 1;
        }
    } else if (!klv05::sim::WriteFlashDump(parsed.options, bus, &error)) {
        PrintError(QStringLiteral("%1: %2").arg(parsed.options.flashDump, error));
        return 1;
    }
    return 0;
}
