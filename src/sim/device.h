#ifndef KLV05_SIM_DEVICE_H
#define KLV05_SIM_DEVICE_H

#include "protocol/paczka.h"

#include <cstdint>
#include <map>
#include <optional>

namespace klv05::sim {

// Error codes the simulated devices put in the first data byte of a refusal.
namespace errc {
inline constexpr uint8_t BadLength = 1;    // the request's data have the wrong length
inline constexpr uint8_t OutOfRange = 2;   // an output number, page or address outside the device
inline constexpr uint8_t BadGuard = 3;     // a guarded command without its guard
inline constexpr uint8_t ProgramFault = 4; // the program check failed
inline constexpr uint8_t BadMagic = 5;     // a record write without the record's key byte
} // namespace errc

// What a device asks of the line after an exchange: a new emulated speed (a bootloader
// switching to its fast speed), the speed the bus was set to again, or a hang-up (instead
// of an answer).
struct LineRequest
{
    std::optional<uint32_t> baud;
    bool restoreBaud = false;
    bool hangUp = false;
};

// What a device makes of one request.
struct Reply
{
    enum class Kind { Answer, Unknown, Error };
    Kind kind = Kind::Answer;
    uint8_t errorCode = 0;

    static Reply Ok() { return {}; }
    static Reply Unknown() { return {Kind::Unknown, 0}; }
    static Reply Error(uint8_t code) { return {Kind::Error, code}; }
};

// One device on the simulated bus. The bus hands it every sound frame addressed to it (and
// broadcasts); the device acts and fills the answer. Everything here runs under the bus's
// lock, so devices need no locking of their own.
//
// The status byte of every answer carries the device's flags: bit 1 while the reset flag is
// set (until ClrReset), bit 0 while the error flag is set (until ClrError), bit 7 for a
// refusal. Flags are shown as they are after the command acted, so the answer to ClrError
// already has bit 0 clear.
class Device
{
public:
    explicit Device(uint8_t busAddress) : FAdres(busAddress) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    uint8_t Adres() const { return FAdres; }
    // The address the device answers at just now: its own, unless it runs something else
    // (a module in its bootloader answers at the bootloader's address instead).
    virtual bool Listens(uint8_t busAddress) const { return busAddress == FAdres; }
    // Taken by the bus after each request the device was given (answered or not).
    virtual LineRequest TakeLineRequest() { return {}; }

    bool ErrorFlag() const { return FErrorFlag; }
    void SetErrorFlag(bool on) { FErrorFlag = on; }
    bool ResetFlag() const { return FResetFlag; }
    void SetResetFlag(bool on) { FResetFlag = on; }

    // Faults: a silent device ignores everything; a refused command is answered with the
    // refusal bit, with the error code as data when one is given, without data otherwise
    // ("command unknown"), and not executed.
    bool Silent() const { return FSilent; }
    void SetSilent(bool on) { FSilent = on; }
    void Refuse(uint8_t command, std::optional<uint8_t> errorCode);
    void ClearRefusals() { FRefusals.clear(); }

    // Runs one request. The answer gets status byte and data (IleDanych, Dane; typ tp2b with
    // the status bit 6 when the data do not fit a 1-byte length field); its address and
    // checksum are the bus's business. Returns false when the device stays silent.
    bool Handle(const protocol::TPaczka& request, protocol::TPaczka& answer);

    // Requests handled (silent ones not counted).
    uint64_t RequestCount() const { return FRequestCount; }

protected:
    // A request the device lets pass without answer, beyond Silent() (a device busy with
    // something else); it is not counted as handled.
    virtual bool Ignores(const protocol::TPaczka&) { return false; }
    // Acts on a request; answer data go into `answer` (cleared beforehand). The commands
    // every device of the family knows (ClrError, ClrReset) are handled before this.
    virtual Reply Execute(const protocol::TPaczka& request, protocol::TPaczka& answer) = 0;

    // Called once the answer is composed: what a device does after answering (a restart
    // shows in the next answer, not in the acknowledgement of the command that caused it).
    virtual void AfterAnswer() {}

private:
    uint8_t FAdres;
    bool FErrorFlag = false;
    bool FResetFlag = false;
    bool FSilent = false;
    std::map<uint8_t, std::optional<uint8_t>> FRefusals;
    uint64_t FRequestCount = 0;
};

} // namespace klv05::sim

#endif
