// klv05-bench-flash [--kib N]
// Programs a package of N KiB (default 64) of pseudo-random bytes from 0x08000000, pages of
// 256, into klv05-sim started in its bootloader with the line held at 115200 baud, through
// our port, link and programmer at 115200 baud. Checks the simulator's flash afterwards.
// The wire time is every frame of the session in both directions at 10 bit times a byte
// (request frames from the simulator's frame log; answers: the information record 38 bytes,
// every other answer 4). The last line holds the figures.

#include "firmware/QVFirmwareFlash.h"
#include "ledmodule/klv05_session.h"
#include "serial/port_map.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace {

using namespace klv05;

constexpr uint32_t kBaud = 115200;
constexpr uint32_t kStart = 0x08000000;
constexpr uint8_t kInfoCommand = 0x70;
constexpr int kInfoAnswerBytes = 34 + 4;
constexpr int kShortAnswerBytes = 4;

int Fail(const QString& text)
{
    // Returns the exit status, so that main can report and leave in one statement.
    std::fprintf(stderr, "klv05-bench-flash: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int kib = 64;
    const QStringList args = QCoreApplication::arguments();
    const int at = args.indexOf(QStringLiteral("--kib"));
    // Index 0 is the program's name and -1 means not found, so only a position above 0 counts. A
    // trailing --kib without a value leaves 64; text that is no number becomes 0 and fails the
    // range check below.
    if (at > 0 && at + 1 < args.size())
        kib = args[at + 1].toInt();
    if (kib <= 0 || kib > 120) {
        std::fprintf(stderr, "usage: klv05-bench-flash [--kib N]   (N 1..120)\n");
        return 2;
    }

    // Declared before the process so that it is destroyed after it: on an early return QProcess
    // first kills a simulator still running, then the directory goes with its files.
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("flash.hex"));
    const QString log = dir.filePath(QStringLiteral("frames.log"));
    QProcess sim;
    sim.start(QStringLiteral(KLV05_SIM_PROGRAM),
              {QStringLiteral("--stay-in-bootloader"), QStringLiteral("--baud"), QString::number(kBaud),
               QStringLiteral("--flash-dump"), dump, QStringLiteral("--log"), log});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return Fail(QStringLiteral("klv05-sim did not start"));
    const QString first = QString::fromUtf8(sim.readLine()).trimmed();
    if (!first.startsWith(QStringLiteral("pty: ")))
        return Fail(QStringLiteral("klv05-sim said: %1").arg(first));

    // For "pty: /dev/pts/5" the override is "98=/dev/pts/5". The number must be the one in the
    // COM;98 descriptor below, which is how the port finds the simulator.
    serial::TComPortMap::Global().SetOverrides(QStringLiteral("98=%1").arg(first.mid(5)));
    // The configurator's port, link and programmer; the programmer works alone on the link.
    ledmodule::Klv05SessionSettings settings;
    settings.port.PortData = QStringLiteral("COM;98");
    settings.port.BaudRate = kBaud;
    settings.port.AutoReconnect = false;
    settings.port.EventSynchronize = {};
    settings.link.Echo_Odrzuc = false; // the simulator does not echo
    settings.programmer.EventSynchronize = false;
    settings.programmer.Prog_BaudRate = kBaud;
    settings.programmer.NajpierwProg = false;
    ledmodule::Klv05Session session(settings, nullptr, ledmodule::kLinkAndProgrammer);
    if (!session.Open())
        return Fail(session.Port().LastErrTekst());
    firmware::TQVFirmwareFlash& flash = session.Programmer();
    firmware::Tpf_Firmware& fw = flash.FW();
    fw.ProgInfo.ID_Odbiorca = 1;
    fw.ProgInfo.ID_Projekt = 47;
    fw.ProgInfo.ID_Program = 2;
    fw.ProgInfo.HW_Wersja_MAIN = 1;
    firmware::TFlashData& set = fw.FlashDatas.Add();
    set.FlashInfo.AddrPocz = kStart;
    set.FlashInfo.SetPageSize(256);
    // The fixed seed gives the same image on every run, so figures of different runs compare like
    // with like.
    std::mt19937 random(4711);
    firmware::TListaByte image(std::size_t(kib) * 1024);
    for (auto& b : image)
        b = uint8_t(random());
    set.Bloki.Add(kStart, image);
    fw.PrzygotujDaneDoProgramowania();

    // Starts as a failure, so a session that ends without calling OnFlashEnd is not taken for a
    // success.
    firmware::TFlashEndStatus result = firmware::feTimeOut;
    qint64 writeStartMs = 0, writeMs = 0;
    QElapsedTimer clock;
    // These two callbacks time the fsSendFlash phase alone; the other phases count only in the
    // total.
    flash.OnFlashStatusBegin = [&](QObject*, firmware::TFlashStatus s) {
        if (s == firmware::fsSendFlash)
            writeStartMs = clock.elapsed();
    };
    flash.OnFlashStatusEnd = [&](QObject*, firmware::TFlashStatus s, bool) {
        if (s == firmware::fsSendFlash)
            writeMs = clock.elapsed() - writeStartMs;
    };
    flash.OnFlashEnd = [&](QObject*, firmware::TFlashEndStatus s, uint16_t) { result = s; };
    // Must run before Execute, since the status callbacks read this clock.
    clock.start();
    // The elapsed time and the result are read on the very next lines, so this relies on
    // Execute(true) returning only when the session is over.
    flash.Execute(true);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (result != firmware::feOK)
        return Fail(QStringLiteral("programming ended with result %1").arg(int(result)));

    // The dump and the frame log are read only once the simulator has ended.
    sim.terminate();
    if (!sim.waitForFinished(5000))
        return Fail(QStringLiteral("klv05-sim did not end"));
    firmware::TBloki written;
    if (!written.CzytajZHex(dump))
        return Fail(QStringLiteral("no flash dump"));
    written.Kompaktuj();
    // Count is tested first, so element 0 exists when it is read. The data must equal the image
    // exactly: a missing byte, an extra one or a second block all fail.
    if (written.Count() != 1 || written[0].Adres != kStart || written[0].Dane != image)
        return Fail(QStringLiteral("the flash does not hold the package"));

    QFile frames(log);
    if (!frames.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("no frame log"));
    uint64_t wireBytes = 0, exchanges = 0, pages = 0;
    while (!frames.atEnd()) {
        const QByteArray frame = QByteArray::fromHex(frames.readLine().trimmed().replace(' ', ""));
        // A line with fewer than two bytes has no command byte at index 1, so it is not counted as
        // an exchange.
        if (frame.size() < 2)
            continue;
        ++exchanges;
        // Counts frames and not distinct pages, so a page sent again counts again.
        pages += uint8_t(frame[1]) == 0x71;
        // A 10-byte request adds 10 + 38 = 48 bytes when its command is 0x70, and 10 + 4 = 14 for
        // any other.
        wireBytes += uint64_t(frame.size())
                     + (uint8_t(frame[1]) == kInfoCommand ? kInfoAnswerBytes : kShortAnswerBytes);
    }
    // At 115200 baud the line carries 11520 bytes a second, so 23040 bytes make 2.000 seconds.
    const double wireSeconds = double(wireBytes) * 10.0 / kBaud;
    std::printf("session: exchanges=%llu pages=%llu wire_bytes=%llu wire_seconds=%.3f\n",
                (unsigned long long)exchanges, (unsigned long long)pages, (unsigned long long)wireBytes,
                wireSeconds);
    std::printf("writing: seconds=%.3f\n", writeMs / 1000.0);
    // A wire_ratio of 1 would mean the session took no longer than its bytes need on the line;
    // 1.250 means a quarter more on top.
    std::printf("flash: bytes=%zu seconds=%.3f wire_ratio=%.3f\n", image.size(), seconds, seconds / wireSeconds);
    return 0;
}
