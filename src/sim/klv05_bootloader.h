#ifndef KLV05_SIM_KLV05_BOOTLOADER_H
#define KLV05_SIM_KLV05_BOOTLOADER_H

#include "sim/device.h"

#include "protocol/records.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace klv05::sim {

// Error codes of the bootloader's refusals, after those of every device (device.h).
namespace errc {
inline constexpr uint8_t Sequence = 6;  // a command before the identity or start it needs
inline constexpr uint8_t NotErased = 7; // a page write over flash not erased since the start
inline constexpr uint8_t BadPage = 8;   // a page write that is not one whole aligned page
inline constexpr uint8_t Total = 9;     // more bytes than the start announced, or fewer at the finish
inline constexpr uint8_t BadMarker = 10; // at the finish: a marker address the data do not hold
} // namespace errc

// How the simulated bootloader misbehaves, for tests of every way a programming session
// can end. Everything may be changed between exchanges (Bus::With).
struct BootloaderFaults
{
    bool StayInApplication = false; // the program acknowledges the start request and goes on
    bool RejectIdentity = false;    // 0x7D answered with a data byte: "not for this device"
    bool Scramble = true;           // false: 0x74 sub-code 1 is unknown, pages travel plain
    bool FastBaud = true;           // false: 0x7E is unknown, the speed stays
    unsigned SilentErases = 0;      // the next N erase commands go unanswered (busy)
    int SilentAfterPages = -1;      // silent from the page write after the Nth on (-1: never)
    int HangUpAfterPages = -1;      // the line hangs up at the page write after the Nth
    int HangUpOnCommand = -1;       // the line hangs up when this command comes (-1: never)
    int SilentFromCommand = -1;     // silent to everything from this command on (-1: never)
};

// The KLV05 module's bootloader, which answers at kBootloaderAddress while the module runs
// it: its information record (0x70, and the identity of 0xC5), the package identity check
// (0x7D), the fast speed (0x7E), start (0x72), erase (0x73), session parameters (0x74),
// scrambled page writes (0x71) into the flash image, and finish (0x7F), after which the
// module restarts into its application program. The flash image keeps its contents
// across restarts; it starts erased (0xFF).
//
// Order it insists on: the identity must have been accepted before start, and start must
// have come before erase, session parameters and page writes. A page write carries exactly
// one page, at a page boundary (counted from the flash base), inside a range erased since
// the start, over bytes not written since. Start announces the bytes that will be written:
// a page beyond them is refused, and a finish refused (the module stays in its bootloader)
// while fewer were written. Each data set's marker addresses (0x74 sub-codes 0 and 2) must
// be where the set's pages hold the marker texts (0, or the marker's length + 1, when they
// hold none); the finish checks them.
class Klv05Bootloader
{
public:
    struct Identity
    {
        protocol::TAdrISRec_ProgInfo Btldr;   // its own record (recipient, project, hardware)
        uint8_t ProgramId = 0;                // the application program it accepts
        protocol::TAdrISRec_Info Info;        // identity block for 0xC5
        protocol::TAdrISRec_Info2 Info2;
    };

    Klv05Bootloader(const Identity& identity, uint32_t flashBase, uint32_t flashSize,
                    uint16_t pageSize = 256);

    // Runs one request. After a finish (0x7F) Finished() is true: the module restarts into
    // its program once the answer is out.
    Reply Execute(const protocol::TPaczka& request, protocol::TPaczka& answer);
    // Whether the request goes unanswered (the silence and hang-up faults); counts page
    // writes for those faults.
    bool Ignores(const protocol::TPaczka& request);
    // The module restarts into the bootloader: the session starts over.
    void Enter();
    // A finish was accepted: the module restarts into its program.
    bool Finished() const { return FFinished; }
    // What the line is to do after this exchange (speed change, hang-up); taken once.
    LineRequest TakeLineRequest();

    BootloaderFaults& Faults() { return FFaults; }
    const std::vector<uint8_t>& Flash() const { return FFlash; }
    uint32_t FlashBase() const { return FFlashBase; }
    // Overwrites flash bytes (a module with contents from earlier).
    void Preload(uint32_t address, const std::vector<uint8_t>& bytes);

    // What the last session did.
    struct Session
    {
        bool identityOk = false;
        bool started = false;
        uint32_t total = 0;       // 0x72's byte count
        uint32_t marker1 = 0;     // 0x74 sub-codes 0 and 2
        uint32_t marker2 = 0;
        uint8_t scramble = 0;
        uint32_t fastBaud = 0;    // 0 while at the normal speed
        unsigned erases = 0;      // answered erase commands
        unsigned pages = 0;       // pages written
        uint64_t bytesWritten = 0;
    };
    const Session& LastSession() const { return FSession; }
    unsigned Entries() const { return FEntries; }
    unsigned Finishes() const { return FFinishes; } // accepted ones

    // The flash image as Intel HEX: extended linear address records, data records of 16
    // bytes for every 16-byte line that holds a programmed byte, the end record.
    QString FlashAsIntelHex() const;

private:
    Reply Info(const protocol::TPaczka& request, protocol::TPaczka& answer);
    Reply CheckIdentity(const protocol::TPaczka& request, protocol::TPaczka& answer);
    Reply FastBaud(const protocol::TPaczka& request);
    Reply Start(const protocol::TPaczka& request);
    Reply Erase(const protocol::TPaczka& request);
    Reply SessionParameter(const protocol::TPaczka& request);
    Reply WritePage(const protocol::TPaczka& request);
    Reply Finish();
    // Every data set's marker addresses are where its pages hold the marker texts.
    bool MarkersMatch() const;
    // Offset of [address, address + count) in the image, or nothing outside it.
    std::optional<std::size_t> Offset(uint32_t address, uint32_t count) const;

    // A data set of the session: 0x74 sub-code 0 begins one.
    struct DataSet
    {
        std::optional<uint32_t> marker1;
        std::optional<uint32_t> marker2;
        std::vector<uint32_t> pages; // their offsets in the image
    };

    Identity FIdentity;
    uint32_t FFlashBase;
    uint32_t FPageSize;
    std::vector<uint8_t> FFlash;
    std::vector<bool> FErased; // per byte: erased since the session's start
    std::vector<DataSet> FSets;
    BootloaderFaults FFaults;
    Session FSession;
    bool FFinished = false;
    LineRequest FLine;
    unsigned FPageRequests = 0; // page writes seen in this session, silent ones included
    bool FSilenced = false;     // SilentFromCommand came
    unsigned FEntries = 0;
    unsigned FFinishes = 0;
};

} // namespace klv05::sim

#endif
