#ifndef KLV05_SIM_LINE_H
#define KLV05_SIM_LINE_H

#include "sim/sys_io.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <deque>

namespace klv05::sim {

// Timing of the simulated half-duplex line. Every byte, in either direction, holds the line
// for one byte time (10 bit times: start, 8 data, stop) when a baud rate is emulated; with
// none, bytes take no time. A byte is handed to the master at the moment its stop bit ends,
// so a 10-byte answer at B baud arrives over 100 / B seconds.
//
// Bytes from the master come through the pty all at once; Receive() books them on the line
// one after the other, so an echo comes back at line speed and an answer starts only after
// the request has passed. Outgoing bytes wait in a queue with the time each is due; the bus
// thread writes each one when its time comes (absolute deadlines, no drift).
class Line
{
public:
    using Duration = Clock::duration;

    // 0 switches the emulation off.
    void SetBaudRate(uint32_t baud);
    uint32_t BaudRate() const { return FBaud; }
    Duration ByteTime() const { return FByteTime; }

    // A byte from the master seen at `now`: returns when it has passed the line. With
    // `echo` the byte is also queued to come back at that moment, as an RS-485 adapter
    // hears its own transmission.
    Clock::time_point Receive(uint8_t byte, Clock::time_point now, bool echo);

    // Queues bytes to send: the first is not started before `ready`, each next one not
    // before `gap` after the previous one arrived.
    void Send(const QByteArray& bytes, Clock::time_point ready, Duration gap = Duration::zero());

    bool Pending() const { return !FQueue.empty(); }
    // When the first queued byte is due (only meaningful while Pending()).
    Clock::time_point NextDue() const { return FQueue.front().due; }
    // Removes and returns the bytes due at `now`, in order.
    QByteArray TakeDue(Clock::time_point now);
    // Puts back bytes taken but not written (the pty was full); they go out first.
    void PutBack(const QByteArray& bytes, Clock::time_point due);
    void Clear();

private:
    struct Item
    {
        uint8_t byte;
        Clock::time_point due;
    };
    Clock::time_point Occupy(Clock::time_point from);

    uint32_t FBaud = 0;
    Duration FByteTime = Duration::zero();
    Clock::time_point FLineFree{};
    std::deque<Item> FQueue;
};

} // namespace klv05::sim

#endif
