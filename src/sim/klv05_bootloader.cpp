/*
 * Simulates a module's bootloader on a flash image in memory. A programming session runs identity
 * check, Start, Erase, session parameters with page writes, and Finish; FSession records how far
 * it has come, and steps out of order are refused. Ignores runs before Execute and plays the
 * configured faults. Speed changes and hang-ups are left in FLine until TakeLineRequest collects
 * them. Finish compares the written pages with the announced total and marker addresses.
 */
#include "sim/klv05_bootloader.h"

#include "protocol/commands.h"
#include "protocol/firmware_shared.h"

#include <algorithm>
#include <utility>

namespace klv05::sim {

using protocol::TPaczka;
namespace cmd = protocol::cmd;

namespace {

// Update kinds of the identity command: the application or the bootloader itself, each
// with or without the program number check.
constexpr uint8_t kUpdateNorm = 0;
constexpr uint8_t kUpdateBtldr = 1;
// Kinds 2 and 3 are below this limit but match neither program number branch in CheckIdentity,
// which is how they skip that check.
constexpr uint8_t kUpdateCount = 4;
constexpr uint8_t kIdentityMismatch = 1; // the data byte of a refused identity

// Reads four bytes, lowest first: 00 C2 01 00 gives 0x0001C200, which is 115200. Callers check the
// request length beforehand.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// A page size of 0 becomes 1, since WritePage divides by it. The flash starts as 0xFF but not as
// erased, so even a blank device needs an Erase before pages are accepted.
Klv05Bootloader::Klv05Bootloader(const Identity& identity, uint32_t flashBase, uint32_t flashSize,
                                 uint16_t pageSize)
    : FIdentity(identity), FFlashBase(flashBase), FPageSize(pageSize == 0 ? 1 : pageSize),
      FFlash(flashSize, 0xFF), FErased(flashSize, false)
{
}

// Starts a fresh session while the flash keeps its contents. The page request count restarts too,
// so the page limits of the faults count from each entry.
void Klv05Bootloader::Enter()
{
    ++FEntries;
    FSession = {};
    FFinished = false;
    FPageRequests = 0;
    FErased.assign(FFlash.size(), false);
    FSets.clear();
}

void Klv05Bootloader::Preload(uint32_t address, const std::vector<uint8_t>& bytes)
{
    // A range that does not fit is dropped whole, with nothing copied. The bytes are not marked
    // erased, so a session must erase them before writing there.
    if (const auto at = Offset(address, static_cast<uint32_t>(bytes.size())))
        std::copy(bytes.begin(), bytes.end(), FFlash.begin() + static_cast<std::ptrdiff_t>(*at));
}

LineRequest Klv05Bootloader::TakeLineRequest()
{
    // Emptied on reading, so that each request reaches the line once.
    return std::exchange(FLine, LineRequest{});
}

// Has side effects: it counts page requests and uses up faults, so it must run once per request.
// Hang-ups are tested first and win over silence.
bool Klv05Bootloader::Ignores(const TPaczka& request)
{
    if (request.Komenda == FFaults.HangUpOnCommand) {
        FLine.hangUp = true;
        return true;
    }
    if (request.Komenda == FFaults.SilentFromCommand)
        FSilenced = true;
    // FSilenced stays set after the triggering command, so later commands go unanswered as well,
    // until SilentFromCommand is made negative.
    if (FSilenced && FFaults.SilentFromCommand >= 0)
        return true;
    // Counts down: with SilentErases at 2, two erase requests are lost and the third is carried
    // out.
    if (request.Komenda == cmd::BlErase && FFaults.SilentErases > 0) {
        --FFaults.SilentErases;
        return true;
    }
    if (request.Komenda != cmd::BlWritePage)
        return false;
    // The count before this request: with a limit of 2, requests 0 and 1 pass and the third is
    // hit. Pages that Execute later refuses count as well.
    const int before = static_cast<int>(FPageRequests++);
    if (FFaults.HangUpAfterPages >= 0 && before >= FFaults.HangUpAfterPages) {
        FLine.hangUp = true;
        return true;
    }
    return FFaults.SilentAfterPages >= 0 && before >= FFaults.SilentAfterPages;
}

Reply Klv05Bootloader::Execute(const TPaczka& request, TPaczka& answer)
{
    switch (request.Komenda) {
    case cmd::BlInfo:
    case cmd::LdrGetInfo:
        return Info(request, answer);
    case cmd::BlIdentity:
        return CheckIdentity(request, answer);
    case cmd::BlBaudFast:
        return FastBaud(request);
    case cmd::BlStart:
        return Start(request);
    case cmd::BlErase:
        return Erase(request);
    case cmd::BlSession:
        return SessionParameter(request);
    case cmd::BlWritePage:
        return WritePage(request);
    case cmd::BlFinish:
        return Finish();
    default:
        return Reply::Unknown();
    }
}

Reply Klv05Bootloader::Info(const TPaczka& request, TPaczka& answer)
{
    if (request.IleDanych != 1)
        return Reply::Error(errc::BadLength);
    if (request.Dane[0] != 0)
        return Reply::Unknown();
    if (request.Komenda == cmd::BlInfo) {
        answer.Rekord_Ustaw(FIdentity.Btldr.ToBytes());
    } else {
        const auto info = FIdentity.Info.ToWireBytes();
        const auto info2 = FIdentity.Info2.ToWireBytes();
        std::vector<uint8_t> both(info.begin(), info.end());
        both.insert(both.end(), info2.begin(), info2.end());
        both.resize(18, 0); // the record's length: two reserved bytes follow the time
        answer.Rekord_Ustaw(both);
    }
    return Reply::Ok();
}

// Recipient, project and hardware must be this module's; the program number must be
// the one the updated part runs, unless the package asks to skip that check.
Reply Klv05Bootloader::CheckIdentity(const TPaczka& request, TPaczka& answer)
{
    if (request.IleDanych != 7)
        return Reply::Error(errc::BadLength);
    // Layout: recipient, project in two bytes with the low one first, program number, update kind,
    // main and auxiliary hardware version.
    const uint8_t* d = request.Dane.data();
    const protocol::TAdrISRec_ProgInfo& own = FIdentity.Btldr;
    const uint16_t projekt = static_cast<uint16_t>(d[1] | d[2] << 8);
    const uint8_t updateType = d[4];
    bool ok = d[0] == own.ID_Odbiorca && projekt == own.ID_Projekt && updateType < kUpdateCount
              && d[5] == own.HW_Wersja_MAIN && d[6] == own.HW_Wersja_POM;
    if (updateType == kUpdateNorm)
        ok = ok && d[3] == FIdentity.ProgramId;
    else if (updateType == kUpdateBtldr)
        ok = ok && d[3] == own.ID_Program;
    // Overwritten by each identity request, so a later mismatch bars Start again. A mismatch is no
    // refusal in the status byte: the answer carries one data byte, where a match carries none.
    FSession.identityOk = ok && !FFaults.RejectIdentity;
    if (!FSession.identityOk) {
        const uint8_t mismatch = kIdentityMismatch;
        answer.Rekord_Ustaw(std::span<const uint8_t>(&mismatch, 1));
    }
    return Reply::Ok();
}

Reply Klv05Bootloader::FastBaud(const TPaczka& request)
{
    if (!FFaults.FastBaud)
        return Reply::Unknown();
    if (request.IleDanych != 4)
        return Reply::Error(errc::BadLength);
    const uint32_t baud = Le32(request.Dane.data());
    if (baud == 0)
        return Reply::Error(errc::OutOfRange);
    // Kept for Finish, which asks for the old speed only when this is not 0. FLine.baud is the
    // request to switch now.
    FSession.fastBaud = baud;
    FLine.baud = baud;
    return Reply::Ok();
}

// Clears what belongs to the previous image but keeps identityOk and fastBaud. Erasures made
// before this no longer count. Pages are written whole, so only a total that is a multiple of the
// page size can be reached exactly at Finish.
Reply Klv05Bootloader::Start(const TPaczka& request)
{
    if (request.IleDanych != 4)
        return Reply::Error(errc::BadLength);
    if (!FSession.identityOk)
        return Reply::Error(errc::Sequence);
    FSession.started = true;
    FSession.total = Le32(request.Dane.data());
    FSession.scramble = 0;
    FSession.marker1 = FSession.marker2 = 0;
    FSession.erases = FSession.pages = 0;
    FSession.bytesWritten = 0;
    FErased.assign(FFlash.size(), false);
    FSets.clear();
    return Reply::Ok();
}

Reply Klv05Bootloader::Erase(const TPaczka& request)
{
    if (request.IleDanych != 8)
        return Reply::Error(errc::BadLength);
    if (!FSession.started)
        return Reply::Error(errc::Sequence);
    const uint32_t count = Le32(request.Dane.data() + 4);
    const auto at = Offset(Le32(request.Dane.data()), count);
    if (!at)
        return Reply::Error(errc::OutOfRange);
    // Contents and map change together: a byte that reads 0xFF does not by itself count as erased.
    std::fill_n(FFlash.begin() + static_cast<std::ptrdiff_t>(*at), count, uint8_t{0xFF});
    std::fill_n(FErased.begin() + static_cast<std::ptrdiff_t>(*at), count, true);
    ++FSession.erases;
    return Reply::Ok();
}

Reply Klv05Bootloader::SessionParameter(const TPaczka& request)
{
    if (request.IleDanych != 5)
        return Reply::Error(errc::BadLength);
    if (!FSession.started)
        return Reply::Error(errc::Sequence);
    const uint32_t value = Le32(request.Dane.data() + 1);
    switch (request.Dane[0]) {
    case cmd::BlSessionMarker1:
        // The first marker opens a new data set, and the pages that follow belong to it. It
        // therefore has to come before the pages of its image.
        FSession.marker1 = value;
        FSets.push_back({value, std::nullopt, {}});
        return Reply::Ok();
    case cmd::BlSessionScramble:
        if (!FFaults.Scramble)
            return Reply::Unknown();
        if (value >= 0x80000000u)
            return Reply::Error(errc::OutOfRange);
        // Applies to the pages written from here on; Start sets it back to 0, which leaves data
        // unchanged.
        FSession.scramble = protocol::firmware::ScrambleByte(value);
        return Reply::Ok();
    case cmd::BlSessionMarker2:
        FSession.marker2 = value;
        // The second marker joins the latest set; one that comes without a set creates it, with no
        // first marker to check.
        if (FSets.empty())
            FSets.emplace_back();
        FSets.back().marker2 = value;
        return Reply::Ok();
    default:
        return Reply::Unknown();
    }
}

// All checks come before the first change, so a refused page leaves flash, map and counters as
// they were.
Reply Klv05Bootloader::WritePage(const TPaczka& request)
{
    if (request.IleDanych <= 4)
        return Reply::Error(errc::BadLength);
    if (!FSession.started)
        return Reply::Error(errc::Sequence);
    const uint32_t count = request.IleDanych - 4u;
    if (count != FPageSize)
        return Reply::Error(errc::BadPage);
    const auto at = Offset(Le32(request.Dane.data()), count);
    if (!at)
        return Reply::Error(errc::OutOfRange);
    // Alignment is measured from the start of the flash, not from address 0.
    if (*at % FPageSize != 0)
        return Reply::Error(errc::BadPage);
    const auto begin = static_cast<std::ptrdiff_t>(*at);
    const auto target = FFlash.begin() + begin;
    const auto erased = FErased.begin() + begin;
    // The map catches bytes not erased since Start, even if they read 0xFF; the value test catches
    // a page that has been given other contents since its erase.
    if (!std::all_of(erased, erased + count, [](bool e) { return e; })
        || !std::all_of(target, target + count, [](uint8_t b) { return b == 0xFF; }))
        return Reply::Error(errc::NotErased);
    // With a total of 2048 and pages of 1024, the third page is refused.
    if (FSession.bytesWritten + count > FSession.total)
        return Reply::Error(errc::Total);
    const uint8_t* data = request.Dane.data() + 4;
    // The flash holds the bytes after the XOR, and these are what the marker search and the hex
    // output see.
    for (uint32_t i = 0; i < count; ++i)
        target[i] = data[i] ^ FSession.scramble;
    if (FSets.empty())
        FSets.emplace_back(); // no session parameters: nothing to check the markers against
    FSets.back().pages.push_back(static_cast<uint32_t>(*at));
    ++FSession.pages;
    FSession.bytesWritten += count;
    return Reply::Ok();
}

// A finish without a start (nothing to program) just restarts the program. After a start
// the image must be complete and carry its markers where the programmer said, or the
// bootloader does not start it.
Reply Klv05Bootloader::Finish()
{
    if (FSession.started) {
        // A refusal here leaves the session open: missing pages can still be sent and Finish
        // repeated.
        if (FSession.bytesWritten != FSession.total)
            return Reply::Error(errc::Total);
        if (!MarkersMatch())
            return Reply::Error(errc::BadMarker);
    }
    ++FFinishes;
    FFinished = true;
    if (FSession.fastBaud != 0)
        FLine.restoreBaud = true;
    return Reply::Ok();
}

// A set's image runs from its lowest page to the end of its highest, 0xFF between pages,
// as the programmer searched it.
bool Klv05Bootloader::MarkersMatch() const
{
    namespace fw = protocol::firmware;
    for (const DataSet& set : FSets) {
        std::vector<uint8_t> image;
        uint32_t lowest = 0;
        if (!set.pages.empty()) {
            const auto [lo, hi] = std::minmax_element(set.pages.begin(), set.pages.end());
            lowest = *lo;
            // Pages of 1024 at offsets 2048 and 4096 give 4096 + 1024 - 2048 = 3072 bytes, the
            // middle 1024 of them filler.
            image.assign(*hi + FPageSize - *lo, 0xFF);
            for (const uint32_t page : set.pages)
                std::copy_n(FFlash.begin() + page, FPageSize, image.begin() + (page - lowest));
        }
        const auto find = [&](std::string_view text) -> uint32_t {
            const auto hit = std::search(image.begin(), image.end(), text.begin(), text.end(),
                                         [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
            // Not found counts as address 0, so a programmer that announces 0 for an absent first
            // marker passes. A set without pages has an empty image and ends here too.
            if (hit == image.end())
                return 0;
            return FFlashBase + lowest + static_cast<uint32_t>(hit - image.begin());
        };
        if (set.marker1 && *set.marker1 != find(fw::kMarker1))
            return false;
        // The second marker is announced as the address one byte past the end of its text: an
        // 8-byte text at 0x08002100 is expected as 0x08002109.
        if (set.marker2 && *set.marker2 != find(fw::kMarker2) + fw::kMarker2.size() + 1)
            return false;
    }
    return true;
}

// Turns a device address into an index into FFlash, or nothing unless the whole range fits. A
// range may end exactly at the flash's end, and a count of 0 is accepted.
std::optional<std::size_t> Klv05Bootloader::Offset(uint32_t address, uint32_t count) const
{
    if (address < FFlashBase)
        return std::nullopt;
    // 64 bits, so that adding a count near 4 GiB cannot wrap round and pass the test.
    const uint64_t offset = address - FFlashBase;
    if (offset + count > FFlash.size())
        return std::nullopt;
    return static_cast<std::size_t>(offset);
}

QString Klv05Bootloader::FlashAsIntelHex() const
{
    QString out;
    // Writes one record. The checksum makes all its bytes add up to 0 modulo 256: for type 4 with
    // data 08 00 the sum is 0x0E, so the line is :020000040800F2.
    auto record = [&out](uint8_t type, uint16_t address, const uint8_t* data, std::size_t n) {
        uint8_t sum = static_cast<uint8_t>(n + (address >> 8) + (address & 0xFF) + type);
        QString line = QStringLiteral(":%1%2%3")
                           .arg(n, 2, 16, QLatin1Char('0'))
                           .arg(address, 4, 16, QLatin1Char('0'))
                           .arg(type, 2, 16, QLatin1Char('0'));
        for (std::size_t i = 0; i < n; ++i) {
            line += QStringLiteral("%1").arg(data[i], 2, 16, QLatin1Char('0'));
            sum = static_cast<uint8_t>(sum + data[i]);
        }
        line += QStringLiteral("%1").arg(static_cast<uint8_t>(-sum), 2, 16, QLatin1Char('0'));
        out += line.toUpper() + QLatin1Char('\n');
    };
    constexpr std::size_t kLine = 16;
    std::optional<uint16_t> upper;
    for (std::size_t at = 0; at < FFlash.size(); at += kLine) {
        const std::size_t n = std::min(kLine, FFlash.size() - at);
        const uint8_t* line = FFlash.data() + at;
        // Lines that are wholly 0xFF are left out; a blank flash gives just the end record.
        if (std::all_of(line, line + n, [](uint8_t b) { return b == 0xFF; }))
            continue;
        const uint32_t address = FFlashBase + static_cast<uint32_t>(at);
        const auto high = static_cast<uint16_t>(address >> 16);
        // A data record holds only the low 16 address bits, so a type 4 record precedes each
        // change of the upper half. The empty optional differs from any value, so the first data
        // line gets one even when its upper half is 0.
        if (upper != high) {
            const uint8_t base[2] = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high)};
            record(4, 0, base, 2);
            upper = high;
        }
        record(0, static_cast<uint16_t>(address), line, n);
    }
    record(1, 0, nullptr, 0);
    return out;
}

} // namespace klv05::sim
