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
    explicit Device(uint8_t adres) : FAdres(adres) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    uint8_t Adres() const { return FAdres; }

    bool ErrorFlag() const { return FErrorFlag; }
    void SetErrorFlag(bool on) { FErrorFlag = on; }
    bool ResetFlag() const { return FResetFlag; }
    void SetResetFlag(bool on) { FResetFlag = on; }

    // Faults: a silent device ignores everything; a refused command is answered with the
    // refusal bit, with the error code as data when one is given, without data otherwise
    // ("command unknown"), and not executed.
    bool Silent() const { return FSilent; }
    void SetSilent(bool on) { FSilent = on; }
    void Refuse(uint8_t komenda, std::optional<uint8_t> errorCode);
    void ClearRefusals() { FRefusals.clear(); }

    // Runs one request. The answer gets status byte and data (IleDanych, Dane; typ tp2b with
    // the status bit 6 when the data do not fit a 1-byte length field); its address and
    // checksum are the bus's business. Returns false when the device stays silent.
    bool Handle(const protocol::TPaczka& request, protocol::TPaczka& answer);

    // Requests handled (silent ones not counted).
    uint64_t RequestCount() const { return FRequestCount; }

protected:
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
