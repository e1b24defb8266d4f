/*
 * Holds the timing, event counting and error texts that do not depend on the kind of port.
 * LineTime turns settings into time on the line and StallLimit builds on it; WaitTransmitted takes
 * such durations as arguments and polls the queue through a callback. No state is kept here: what
 * LineChangeEvents must remember between looks lives in the caller's `ahead`, one per line.
 */
#include "serial/port_backend.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace klv05::serial {

PortProblem PortProblem::Errno(PortFault f, int err, const QString& dev, const QString& op)
{
    PortProblem p;
    p.fault = f;
    p.sysError = err;
    p.device = dev;
    p.what = op;
    return p;
}

namespace {

QString SystemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

std::chrono::nanoseconds LineTime(const PortSettings& s, int32_t count)
{
    if (s.BaudRate == 0 || count <= 0)
        return {};
    // In half bits, for 1.5 stop bits.
    static constexpr int64_t kStopHalfBits[] = {2, 3, 4};
    // With 8 data bits, no parity and the first stop bit entry this is 2 * 9 + 2 = 20 half bits,
    // so one character at 9600 baud takes about 1.04 ms.
    const int64_t halfBits = 2 * (1 + int64_t{s.DataBits} + (s.Parity != prNone ? 1 : 0)) +
                             kStopHalfBits[std::clamp(int(s.StopBits), 0, 2)];
    return std::chrono::nanoseconds(int64_t{count} * halfBits * 1'000'000'000 /
                                    (2 * int64_t{s.BaudRate}));
}

std::chrono::nanoseconds StallLimit(const PortSettings& s, int32_t fifoBytes)
{
    // For such 20 half bit characters at 1200 baud, 16 bytes take 133 ms and three steps 400 ms,
    // so the 1 s minimum applies; 512 bytes give about 12.8 s.
    return std::max<std::chrono::nanoseconds>(kWriteStall,
                                              kStallFifos * LineTime(s, std::max(fifoBytes, 1)));
}

int LineChangeEvents(int counted, bool changed, int& ahead)
{
    if (counted < 0)
        return changed ? 1 : 0;
    // Counts that belong to a change already reported are taken off first. A change seen with
    // counter 0 gives one event and sets `ahead` to 1; if the next look has counter 1 and no new
    // change, it gives none.
    const int settled = std::min(counted, ahead);
    ahead -= settled;
    int events = counted - settled;
    if ((events % 2 == 1) != changed) {
        // A change the counter has not shown yet, or one it folded into another.
        ++events;
        ahead = 1;
    }
    // The cap keeps the parity: 21 events with a change become 15, 20 without one become 16.
    if (events > kMaxLineEvents)
        events = changed ? kMaxLineEvents - 1 : kMaxLineEvents;
    return events;
}

PortProblem WaitTransmitted(const std::function<PortProblem(int32_t& queued)>& outQue,
                            std::chrono::nanoseconds charTime, std::chrono::nanoseconds stallLimit,
                            const QString& device, int32_t& queued)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::microseconds;
    constexpr auto kShortest = microseconds(50);
    auto lastProgress = Clock::now();
    int32_t before = -1;
    Clock::duration sleep{};
    for (;;) {
        if (PortProblem p = outQue(queued))
            return p;
        // A negative queue length counts as empty too, and the caller then gets 0.
        if (queued <= 0) {
            queued = 0;
            return {};
        }
        const auto now = Clock::now();
        // The first look counts as progress because `before` is still -1. Later looks compare with
        // the previous one, not with the lowest length seen.
        if (before < 0 || queued < before) {
            lastProgress = now;
            // As long as the bytes queued need, no shorter than a busy loop would be worth.
            sleep = std::clamp<Clock::duration>(charTime * queued, kShortest, kWriteSlice);
        } else {
            // Tested only when the queue has not gone down, so a slow but moving queue may take
            // longer than the limit in total.
            if (now - lastProgress > stallLimit)
                return PortProblem::Errno(PortFault::Stalled, 0, device);
            // Held (flow control, a full peer): look less often.
            sleep = std::min<Clock::duration>(sleep * 2, kWriteSlice);
        }
        before = queued;
        std::this_thread::sleep_for(sleep);
    }
}

QString DescribeProblem(const PortProblem& p)
{
    switch (p.fault) {
    case PortFault::None:
        return {};
    case PortFault::NoDevice:
        return QStringLiteral("Nie znaleziono urządzenia %1.").arg(p.device);
    case PortFault::NotMapped:
        return QStringLiteral("Port %1 nie ma przypisanego urządzenia.").arg(p.device);
    case PortFault::AccessDenied:
        return QStringLiteral("Brak uprawnień do urządzenia %1. Dodaj swoje konto do grupy "
                              "dialout (sudo usermod -aG dialout $USER), a następnie wyloguj "
                              "się i zaloguj ponownie.")
            .arg(p.device);
    case PortFault::Busy:
        return QStringLiteral("Urządzenie %1 jest zajęte przez inny program.").arg(p.device);
    case PortFault::NotSerial:
        return QStringLiteral("%1 nie jest portem szeregowym.").arg(p.device);
    case PortFault::Unsupported:
        return QStringLiteral("Urządzenie %1 nie obsługuje ustawienia: %2.").arg(p.device, p.what);
    case PortFault::Io:
        return p.what.isEmpty()
                   ? QStringLiteral("Błąd urządzenia %1: %2.").arg(p.device, SystemText(p.sysError))
                   : QStringLiteral("Błąd urządzenia %1 (%2): %3.")
                         .arg(p.device, p.what, SystemText(p.sysError));
    case PortFault::Stalled:
        return QStringLiteral("Urządzenie %1 nie przyjmuje danych.").arg(p.device);
    case PortFault::Hangup:
        return QStringLiteral("Urządzenie %1 zostało odłączone.").arg(p.device);
    case PortFault::LibraryMissing:
        return QStringLiteral("Brak biblioteki konwerterów USB (%1); porty USB są niedostępne.")
            .arg(p.device);
    case PortFault::DeviceStatus:
        return p.what.isEmpty()
                   ? QStringLiteral("Konwerter USB %1 zgłosił błąd %2.").arg(p.device).arg(p.ftStatus)
                   : QStringLiteral("Konwerter USB %1 zgłosił błąd %2 (%3).")
                         .arg(p.device)
                         .arg(p.ftStatus)
                         .arg(p.what);
    }
    // Reached only by a value that matches no enumerator; a new PortFault needs its own case
    // above, or its text is empty.
    return {};
}

} // namespace klv05::serial
