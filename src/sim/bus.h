#ifndef KLV05_SIM_BUS_H
#define KLV05_SIM_BUS_H

#include "sim/klv05_device.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace klv05::sim {

class Device;

enum class SimError {
    Ok,
    AlreadyStarted,
    NoPty,      // the system gave no pseudo-terminal
    NoEvent,    // no eventfd or timerfd
};
QString toString(SimError error);

struct BusCounters
{
    uint64_t bytesIn = 0;      // bytes read from the master
    uint64_t frames = 0;       // sound frames received, any address (the frame log's lines)
    uint64_t crcErrors = 0;    // checksum tests that failed (each drops one byte)
    uint64_t droppedBytes = 0; // bytes thrown away to find the next frame
    uint64_t answers = 0;      // answer frames queued
    uint64_t bytesOut = 0;     // bytes written to the master, echo included
};

// A simulated AdrIS bus on the master end of a new pseudo-terminal: the devices on it,
// the line (echo, speed) and the faults. The program under test opens the slave end
// (SlavePath()) as its serial port.
//
// One thread serves the bus: it waits in poll() on the pty, a wake-up event and a deadline
// timer, reads what the master sent, finds frames, lets the addressed device act, and
// writes each answer byte when its time comes. Every public function may be called from
// any thread at any time; changes take effect with the next frame.
//
// Receiving. A device knows where a frame ends only from its length field, and the width
// of that field from the command (RequestWidth() below). Frames with a wrong checksum are
// not thrown away whole: the first byte is dropped and the rest searched again, so a
// frame that follows garbage is still found. A partly received frame of two bytes or more
// is dropped when the line has been silent for the resync gap (50 ms by default, half the
// master's usual answer timeout, so a retransmission always starts clean); a lone first
// byte is kept however long the pause, because the master may pause after the address
// byte on purpose.
//
// Addressing. A frame goes to the device at its address; a broadcast (0xAA) goes to every
// device and is never answered; a request to the wildcard address 0xAB is answered by the
// device added first. Answers carry the device's address with bit 7 set.
//
// Faults. Bad checksum and wrong address apply to the next N answers on the bus, whatever
// device gives them: the checksum is inverted, the address is that of the next device
// number (still with bit 7). An answer delay postpones each answer; a byte gap holds back
// each answer byte after the first. Silence, refusals and the flags belong to one device.
// HangUp() closes the pty master, which the master end sees as POLLHUP. A device may ask
// for a hang-up or a speed change after a request (Device::TakeLineRequest), and answers
// at the address it listens at (a module in its bootloader at the bootloader's).
class Bus
{
public:
    Bus();
    ~Bus(); // Stop()
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Opens a new pty and starts serving; returns the slave path, empty on failure (with
    // the system's words for the cause in *detail).
    QString Start(SimError* error = nullptr, QString* detail = nullptr);
    // Ends the thread and closes the pty.
    void Stop();
    bool Running() const;
    QString SlavePath() const;

    // Devices. false when the address is taken.
    bool AddKlv05(uint8_t busAddress);
    bool AddKlv05(const Klv05Config& config);
    bool AddInfo(uint8_t busAddress, uint16_t id);
    bool AddDevice(std::unique_ptr<Device> device);
    bool HasDevice(uint8_t busAddress) const;
    // Takes the device with that address off the bus (a module unplugged): nothing answers
    // there from the next frame on. Nothing when no device has that address.
    std::unique_ptr<Device> RemoveDevice(uint8_t busAddress);
    // Puts `device` in the place of the one with its address in one step (a module swapped
    // under the lock, so no frame finds the address empty) and returns the one taken out;
    // without one there it is added like AddDevice. Nothing when `device` is null.
    std::unique_ptr<Device> ReplaceDevice(std::unique_ptr<Device> device);
    // Runs f on the device under the bus's lock; false when no device has that address (or
    // it is not a T). Use it to read or change device state between exchanges; f must not
    // call the bus.
    bool WithDevice(uint8_t busAddress, const std::function<void(Device&)>& f);
    template<class T, class F>
    bool With(uint8_t busAddress, F&& f)
    {
        bool isT = false;
        const bool found = WithDevice(busAddress, [&](Device& d) {
            if (auto* t = dynamic_cast<T*>(&d)) {
                isT = true;
                f(*t);
            }
        });
        return found && isT;
    }

    // The line.
    void SetEcho(bool on);
    // 0: no emulation; otherwise each byte takes 10 bit times of B baud.
    void SetBaudRate(uint32_t baud);
    void SetResyncGap(std::chrono::milliseconds gap);
    // The devices understand the line only while the client's end of the pty is set to
    // `baud`; at any other speed what they receive is garbage and they answer nothing (as a
    // real module at another speed). The echo is the adapter's and comes back at any speed.
    // 0: any speed is understood.
    void SetLineBaud(uint32_t baud);
    // Every sound frame received from now on, one line each (see FrameLogLine), the file
    // truncated first and flushed after each line.
    bool OpenLog(const QString& path, QString* detail = nullptr);

    // Faults (see the class comment). The per-device ones return false without that device.
    void SetBadCrc(unsigned nextAnswers);
    void SetWrongAddr(unsigned nextAnswers);
    void SetAnswerDelay(std::chrono::milliseconds delay);
    void SetByteGap(std::chrono::milliseconds gap);
    bool SetSilent(uint8_t busAddress, bool on);
    bool SetErrorFlag(uint8_t busAddress, bool on);
    bool SetResetFlag(uint8_t busAddress, bool on);
    bool Refuse(uint8_t busAddress, uint8_t command, std::optional<uint8_t> errorCode);
    bool ClearRefusals(uint8_t busAddress);
    // Every request (broadcasts aside), to any address, is answered with bytes that never
    // form a valid frame: a device that does not speak AdrIS is on the line.
    void SetBabble(bool on);
    static QByteArray BabbleBytes();
    // Closes the pty master; the bus serves nothing afterwards. Returns once it is closed.
    void HangUp();

    // Observation.
    BusCounters Counters() const;
    // The frames received so far (at most the last 10000), bytes as they arrived.
    std::vector<QByteArray> FrameLog() const;
    // Waits until `done` holds for the counters (checked after each round of the thread,
    // when answers without delay have already been written); false on timeout.
    bool WaitFor(const std::function<bool(const BusCounters&)>& done,
                 std::chrono::milliseconds timeout) const;

    // "05 F5 01 00 FB"
    static QString FrameLogLine(const QByteArray& frame);

private:
    struct State;
    std::unique_ptr<State> FState;
};

// The width of a request's length field as every device on the bus reads it. The master
// sends a 2-byte length only where the command needs it, so the command alone decides:
// the bootloader's commands 0x70..0x7F and its information request 0xC5 (page writes carry
// 256 bytes and more), and the gateway's tunnel 0x80 (it wraps such frames). Everything
// else, the application program's commands included, has a 1-byte length.
protocol::TTypPaczki RequestWidth(uint8_t command);

} // namespace klv05::sim

#endif
