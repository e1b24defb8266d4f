#ifndef KLV05_TESTS_SUPPORT_LINE_RELAY_H
#define KLV05_TESTS_SUPPORT_LINE_RELAY_H

// A line between the host and the simulated bus that behaves like a real one can: a serial
// gateway on a slow network (every byte late), a noisy RS-485 cable (bits flipped, bytes
// lost or doubled), a converter that holds bytes back now and then. It opens the bus's pty
// and offers a pty of its own for the host's port; one thread carries the bytes both ways.
//
// Damage comes from a seeded generator, so a run can be repeated, or at chosen byte
// positions of one direction, so a test knows exactly which frames were hit.

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace klv05::test {

struct LineFaults
{
    int delayMs = 0;         // every byte, both directions
    // Chance per byte of each fault, applied to both directions.
    double flipRate = 0;     // one bit of the byte inverted
    double dropRate = 0;     // the byte lost
    double doubleRate = 0;   // the byte arrives twice
    double stallRate = 0;    // the byte (and those behind it) held back stallMs longer
    int stallMs = 30;
    uint64_t seed = 1;
    // Bit 0 inverted at these positions (counted from 0, in the order the bytes travel) of
    // the stream from the host to the bus and from the bus to the host.
    std::vector<std::size_t> flipToBus;
    std::vector<std::size_t> flipToHost;
};

// What was done to one direction.
struct LineFaultCounts
{
    std::size_t bytes = 0; // bytes taken in
    std::size_t flipped = 0;
    std::size_t dropped = 0;
    std::size_t doubled = 0;
    std::size_t stalled = 0;
    std::size_t Damaged() const { return flipped + dropped + doubled; }
};

class LineRelay
{
public:
    // Opens `busPath` (the simulator's pty) and starts carrying bytes; HostPath() empty and
    // Error() set when that fails.
    LineRelay(const QString& busPath, const LineFaults& faults);
    ~LineRelay();
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    // The pty the host opens as its serial port.
    QString HostPath() const { return FHostPath; }
    QString Error() const { return FError; }

    // Snapshots; a direction's counts grow as its bytes are taken in.
    LineFaultCounts ToBus() const;
    LineFaultCounts ToHost() const;
    // Every byte taken in from the bus so far, as it came (before any damage): where a test
    // finds the positions of the answers it means to damage in a later run.
    std::vector<uint8_t> FromBus() const;

private:
    struct Direction;
    void Run();

    const LineFaults FFaults;
    QString FHostPath;
    QString FError;
    int FBusFd = -1;
    int FHostMaster = -1;
    int FHostKeep = -1;  // the host side held open, so the pty never hangs up between opens
    int FWakeFd = -1;    // ends the thread
    Direction* FToBus = nullptr;
    Direction* FToHost = nullptr;
    std::thread FThread;
};

} // namespace klv05::test

#endif
