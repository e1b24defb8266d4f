// The module's bootloader, driven frame by frame as the programmer drives it.

#include "sim_fixture.h"
#include "sim_flash.h"

#include "sim/klv05_device.h"

#include "protocol/builders.h"
#include "protocol/commands.h"
#include "protocol/firmware_shared.h"
#include "protocol/records.h"

#include <QElapsedTimer>

namespace klv05::sim::test {
namespace {

using protocol::TPaczka;
using protocol::TQVAdrISEventSt;
using Ev = TQVAdrISEventSt;
namespace cmd = protocol::cmd;

// The program answers at this address and the bootloader at kBl, so the tests tell which of the
// two is running by which one stays silent.
constexpr uint8_t kModul = 1;
constexpr uint8_t kBl = protocol::kBootloaderAddress;
// Lies on a 256-byte page boundary (low byte 00), as page writes require; tests reach neighbouring
// or misaligned addresses by adding an offset.
constexpr uint32_t kRecordAt = 0x08007C00;

// Numbers travel low byte first: 0x08007C00 becomes 00 7C 00 08.
std::vector<uint8_t> Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Requests to the bootloader carry a two-byte length, which a page write needs: 4 address bytes
// and 256 data bytes make 260. BlInfo is the one command that is marked toNorm for its answer.
TPaczka Bl(uint8_t command, const std::vector<uint8_t>& data = {})
{
    return protocol::PodajPaczke(kBl, command, data, true, protocol::TTypPaczki::tp2b,
                                 command == cmd::BlInfo ? protocol::TTypOdp::toNorm
                                                        : protocol::TTypOdp::toAuto);
}

// ID_Odbiorca, ID_Projekt (2), ID_Program, UpdateType, HW main, HW aux.
std::vector<uint8_t> IdentityOf(uint8_t customer, uint16_t projekt, uint8_t program, uint8_t updateType,
                                uint8_t hwMain, uint8_t hwPom)
{
    // The project number goes low byte first: 47 becomes 2F 00. With it the identity is seven
    // bytes long.
    return {customer, uint8_t(projekt), uint8_t(projekt >> 8), program, updateType, hwMain, hwPom};
}

// Has to match the identity in DefaultKlv05Config, or Begin fails and with it the tests that
// program pages.
std::vector<uint8_t> OwnIdentity()
{
    return IdentityOf(1, 47, 2, 0, 1, 0);
}

// Puts one module on the bus. A test switches it to its bootloader with StartBootloader, opens a
// programming session with Begin, then erases and writes pages; Module looks inside the device for
// what no answer shows.
class Bootloader : public SimBusTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.AddKlv05(Config()));
        StartBus();
    }
    // Called from SetUp and not from a constructor, so an override in a derived fixture takes
    // effect.
    virtual Klv05Config Config() { return DefaultKlv05Config(kModul); }

    // answerOut is written only when an answer came; after a timeout it keeps its old contents, so
    // check the result before reading it.
    Ev Result(const TPaczka& request, TPaczka* answerOut = nullptr)
    {
        const auto answer = port->Exchange(request, 1000ms);
        if (answer && answerOut)
            *answerOut = *answer;
        return Classify(request, answer);
    }
    // Gives -1 for each outcome without an error code: accepted, unknown command or timeout. A
    // command that wrongly succeeds therefore fails the comparison with an errc value.
    int ErrorOf(const TPaczka& request)
    {
        TPaczka answer;
        return Result(request, &answer) == Ev::aeError ? answer.ErrorCode() : -1;
    }
    // Sent to the program's address, as the program itself makes the switch. A failed assertion in
    // a helper like this one ends only the helper; the test goes on.
    void StartBootloader()
    {
        TPaczka start = protocol::PodajPaczke(kModul, cmd::Guarded, protocol::firmware::kGuardStartBootloader);
        ASSERT_EQ(Result(start), Ev::aeAnswer);
    }
    // Identity accepted and programming started.
    void Begin(uint32_t total = 256)
    {
        TPaczka answer;
        ASSERT_EQ(Result(Bl(cmd::BlIdentity, OwnIdentity()), &answer), Ev::aeAnswer);
        // A refused identity also comes back as an ordinary answer, but with data in it, so the
        // result alone does not show acceptance.
        ASSERT_EQ(answer.IleDanych, 0);
        ASSERT_EQ(Result(Bl(cmd::BlStart, Le32(total))), Ev::aeAnswer);
    }
    // The address goes plain and only the page bytes are XORed. A scramble of 0 leaves them as
    // they are, for sessions that send no scramble number.
    TPaczka Page(uint32_t address, const std::vector<uint8_t>& bytes, uint8_t scramble)
    {
        std::vector<uint8_t> data = Le32(address);
        for (const uint8_t b : bytes)
            data.push_back(b ^ scramble);
        return Bl(cmd::BlWritePage, data);
    }
    template<class F>
    void Module(F f)
    {
        // Fails the test if there is no such module on the bus, so a callback that was skipped
        // does not pass unnoticed.
        ASSERT_TRUE(bus.With<Klv05Device>(kModul, f));
    }
    std::vector<uint8_t> FlashAt(uint32_t address, std::size_t n)
    {
        return klv05::test::ReadSimFlash(bus, kModul, address, n);
    }
};

TEST_F(Bootloader, ProgramStartsItAndFinishRestartsTheProgram)
{
    EXPECT_EQ(Result(Bl(cmd::BlInfo, {0})), Ev::aeTimeOut) << "no bootloader while the program runs";
    StartBootloader();

    EXPECT_EQ(Result(protocol::PodajPaczke_GetProgInfo(kModul)), Ev::aeTimeOut)
        << "the program is silent while the bootloader runs";
    TPaczka answer;
    ASSERT_EQ(Result(Bl(cmd::BlInfo, {0}), &answer), Ev::aeAnswer);
    // The bootloader's address 0x7F with the answer bit 0x80 set.
    EXPECT_EQ(answer.Adres, 0xFF);
    protocol::TAdrISRec_ProgInfo info;
    ASSERT_TRUE(answer.DekodujRec_ProgInfo(info));
    EXPECT_EQ(info, DefaultKlv05Config(kModul).BtldrInfo);
    protocol::TAdrISRec_LdrInfo ldr;
    ASSERT_EQ(Result(protocol::PodajPaczkeRec_LdrGetInfo(), &answer), Ev::aeAnswer);
    EXPECT_TRUE(answer.DekodujRec_LdrInfo(ldr));
    EXPECT_EQ(ldr.Rec_Info.ToString().toStdString(), "ID: 0x0000, VER:     3, NUM:     1, DataProd: 2024.03.15");

    // No session was started and no bytes were announced, so the finish is accepted without a
    // single page.
    EXPECT_EQ(Result(Bl(cmd::BlFinish)), Ev::aeAnswer);
    EXPECT_EQ(Result(Bl(cmd::BlInfo, {0})), Ev::aeTimeOut);
    ASSERT_EQ(Result(protocol::PodajPaczke_GetProgInfo(kModul), &answer), Ev::aeAnswer);
    EXPECT_TRUE(answer.Sts_Reset()) << "the program shows that it restarted";
    Module([](Klv05Device& d) {
        EXPECT_FALSE(d.InBootloader());
        EXPECT_EQ(d.Bootloader().Entries(), 1u);
        EXPECT_EQ(d.Bootloader().Finishes(), 1u);
    });
}

TEST_F(Bootloader, ScrambledPagesLandPlainInFlashOnlyOverErasedBytes)
{
    StartBootloader();
    Begin(512);
    ASSERT_EQ(Result(Bl(cmd::BlErase, Join(Le32(kRecordAt), Le32(512)))), Ev::aeAnswer);
    // The first data byte of BlSession says what the number after it sets: 0 the first marker, 1
    // the scramble number, 2 the second marker. The values are read back from LastSession below.
    ASSERT_EQ(Result(Bl(cmd::BlSession, Join({0}, Le32(0)))), Ev::aeAnswer);
    const uint32_t random = 0x12345678;
    ASSERT_EQ(Result(Bl(cmd::BlSession, Join({1}, Le32(random)))), Ev::aeAnswer);
    ASSERT_EQ(Result(Bl(cmd::BlSession, Join({2}, Le32(16)))), Ev::aeAnswer);
    // Both sides derive the same byte from the random number; the byte itself is not sent.
    const uint8_t scramble = protocol::firmware::ScrambleByte(random);

    // 214 bytes of a pattern that wraps modulo 256 (i = 86 gives 2), then 42 bytes left at 0xFF.
    // The padding is scrambled too, so it has to come out as 0xFF again.
    std::vector<uint8_t> page(256, 0xFF);
    for (int i = 0; i < 214; ++i)
        page[std::size_t(i)] = uint8_t(i * 3);
    ASSERT_EQ(Result(Page(kRecordAt, page, scramble)), Ev::aeAnswer);
    EXPECT_EQ(FlashAt(kRecordAt, 256), page);
    EXPECT_EQ(ErrorOf(Page(kRecordAt, page, scramble)), errc::NotErased)
        << "a second write over programmed bytes";
    // The page would start 16 bytes before the end of the 128 KB flash and run 240 bytes past it.
    // The address, 0x0801FFF0, is off the page boundary as well, yet the range is what gets
    // reported.
    EXPECT_EQ(ErrorOf(Page(0x08000000 + 128 * 1024 - 16, page, scramble)), errc::OutOfRange);
    // Only the address is sent; the four bytes of the length are left out.
    EXPECT_EQ(ErrorOf(Bl(cmd::BlErase, Le32(kRecordAt))), errc::BadLength);

    Module([&](Klv05Device& d) {
        const auto& s = d.Bootloader().LastSession();
        EXPECT_EQ(s.total, 512u);
        EXPECT_EQ(s.marker1, 0u);
        EXPECT_EQ(s.marker2, 16u);
        EXPECT_EQ(s.scramble, scramble);
        // The refused writes and the refused erase are not counted.
        EXPECT_EQ(s.pages, 1u);
        EXPECT_EQ(s.erases, 1u);
    });
    // Erasing again makes the page writable; the flash outlives the return to the program.
    ASSERT_EQ(Result(Bl(cmd::BlErase, Join(Le32(kRecordAt), Le32(256)))), Ev::aeAnswer);
    EXPECT_EQ(FlashAt(kRecordAt, 256), std::vector<uint8_t>(256, 0xFF));
    ASSERT_EQ(Result(Page(kRecordAt, page, scramble)), Ev::aeAnswer);
    // Two accepted writes of 256 bytes make up the 512 announced, although both went to the same
    // page.
    ASSERT_EQ(Result(Bl(cmd::BlFinish)), Ev::aeAnswer);
    EXPECT_EQ(FlashAt(kRecordAt, 256), page);
}

TEST_F(Bootloader, CommandsOutOfOrderAreRefused)
{
    StartBootloader();
    // The order is identity, start, then erase, session values and pages. Each step sent too early
    // gets the same Sequence error and does not move the session on.
    EXPECT_EQ(ErrorOf(Bl(cmd::BlStart, Le32(256))), errc::Sequence) << "start before the identity";
    TPaczka answer;
    ASSERT_EQ(Result(Bl(cmd::BlIdentity, OwnIdentity()), &answer), Ev::aeAnswer);
    EXPECT_EQ(ErrorOf(Bl(cmd::BlErase, Join(Le32(kRecordAt), Le32(256)))), errc::Sequence)
        << "erase before start";
    EXPECT_EQ(ErrorOf(Page(kRecordAt, std::vector<uint8_t>(256, 0), 0)), errc::Sequence);
    EXPECT_EQ(ErrorOf(Bl(cmd::BlSession, Join({1}, Le32(5)))), errc::Sequence);
    // Lies among the bootloader's command codes but means nothing to it, so it is reported as
    // unknown and not as out of order.
    EXPECT_EQ(Result(Bl(0x75)), Ev::aeNieZnam);
}

// Each refused write leaves the flash as it was; the erased pages then take their data,
// and a page beyond the bytes the start announced is refused even when erased.
TEST_F(Bootloader, PageWritesAreWholeAlignedPagesInsideTheErasedRange)
{
    // The erased range is the 512 bytes from kRecordAt. The last two rows are whole, aligned pages
    // just outside it, so only the erase can be the reason; the first three start inside it and
    // fail on size or alignment.
    const struct
    {
        const char* what;
        uint32_t address;
        std::size_t size;
        int code;
    } cases[] = {
        {"half a page", kRecordAt, 128, errc::BadPage},
        {"two pages in one write", kRecordAt, 512, errc::BadPage},
        {"a page off the page boundary", kRecordAt + 16, 256, errc::BadPage},
        {"the page before the erased range", kRecordAt - 256, 256, errc::NotErased},
        {"the page after it", kRecordAt + 512, 256, errc::NotErased},
    };
    StartBootloader();
    Begin(512);
    ASSERT_EQ(Result(Bl(cmd::BlErase, Join(Le32(kRecordAt), Le32(512)))), Ev::aeAnswer);
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(Page(c.address, std::vector<uint8_t>(c.size, 0x11), 0)), c.code) << c.what;
    // Covers the page before the range, the two erased pages and the page after it: 256 + 512 +
    // 256.
    EXPECT_EQ(FlashAt(kRecordAt - 256, 1024), std::vector<uint8_t>(1024, 0xFF));

    const std::vector<uint8_t> page(256, 0x22);
    EXPECT_EQ(Result(Page(kRecordAt, page, 0)), Ev::aeAnswer);
    EXPECT_EQ(Result(Page(kRecordAt + 256, page, 0)), Ev::aeAnswer);
    // Erased first, so that the missing erase cannot be the reason for the refusal. The two pages
    // above have already used up the 512 bytes.
    ASSERT_EQ(Result(Bl(cmd::BlErase, Join(Le32(kRecordAt + 512), Le32(256)))), Ev::aeAnswer);
    EXPECT_EQ(ErrorOf(Page(kRecordAt + 512, page, 0)), errc::Total) << "more than the 512 bytes announced";
    // The refused third page does not spoil the session: what was announced has arrived.
    EXPECT_EQ(Result(Bl(cmd::BlFinish)), Ev::aeAnswer);
}

// A programmer that leaves out the erase: the flash is erased from power-up, but not in
// this session, so the page is refused; the finish is refused as the image is incomplete,
// and the module stays in its bootloader. An erase before the start counts no more either.
TEST_F(Bootloader, ProgrammerThatSkipsTheEraseIsRefused)
{
    StartBootloader();
    Begin(256);
    const uint32_t random = 4711;
    const uint8_t scramble = protocol::firmware::ScrambleByte(random);
    ASSERT_EQ(Result(Bl(cmd::BlSession, Join({0}, Le32(0)))), Ev::aeAnswer);
    ASSERT_EQ(Result(Bl(cmd::BlSession, Join({1}, Le32(random)))), Ev::aeAnswer);
    ASSERT_EQ(Result(Bl(cmd::BlSession, Join({2}, Le32(16)))), Ev::aeAnswer);
    const std::vector<uint8_t> page(256, 0x5A);
    EXPECT_EQ(ErrorOf(Page(kRecordAt, page, scramble)), errc::NotErased);
    // None of the 256 announced bytes were taken.
    EXPECT_EQ(ErrorOf(Bl(cmd::BlFinish)), errc::Total);

    ASSERT_EQ(Result(Bl(cmd::BlErase, Join(Le32(kRecordAt), Le32(256)))), Ev::aeAnswer);
    // Starting again forgets the range erased just before, even though the flash there is still
    // blank.
    ASSERT_EQ(Result(Bl(cmd::BlStart, Le32(256))), Ev::aeAnswer) << "a new start";
    EXPECT_EQ(ErrorOf(Page(kRecordAt, page, 0)), errc::NotErased);

    EXPECT_EQ(FlashAt(kRecordAt, 256), std::vector<uint8_t>(256, 0xFF));
    Module([](Klv05Device& d) {
        EXPECT_TRUE(d.InBootloader());
        EXPECT_EQ(d.Bootloader().Finishes(), 0u);
        EXPECT_EQ(d.Bootloader().LastSession().pages, 0u);
    });
}

// The finish checks the markers of each data set against the pages written: the first
// marker's address, the second's plus its length plus 1; 0 and 16 when a set holds none.
TEST_F(Bootloader, FinishChecksTheMarkersOfEachDataSet)
{
    namespace fw = protocol::firmware;
    // Filled with 00 and not FF, so the page differs from erased flash. The markers lie at offsets
    // 0x20 and 0x40, at 0x08007C20 and 0x08007C40 once written.
    std::vector<uint8_t> withMarkers(256, 0x00);
    std::copy(fw::kMarker1.begin(), fw::kMarker1.end(), withMarkers.begin() + 0x20);
    std::copy(fw::kMarker2.begin(), fw::kMarker2.end(), withMarkers.begin() + 0x40);
    const std::vector<uint8_t> plain(256, 0x00);
    const struct
    {
        const char* what;
        // A reference: the two vectors above have to outlive the table.
        const std::vector<uint8_t>& page;
        uint32_t marker1;
        uint32_t marker2;
        bool accepted;
    } cases[] = {
        {"both markers where they lie", withMarkers, kRecordAt + 0x20, kRecordAt + 0x40 + 16, true},
        {"first marker one byte off", withMarkers, kRecordAt + 0x21, kRecordAt + 0x40 + 16, false},
        {"first marker said to be absent", withMarkers, 0, kRecordAt + 0x40 + 16, false},
        {"second marker without its length", withMarkers, kRecordAt + 0x20, kRecordAt + 0x40, false},
        {"no markers in the data", plain, 0, 16, true},
        {"a marker the data do not hold", plain, kRecordAt, 16, false},
    };
    for (const auto& c : cases) {
        // An accepted finish returns to the program and a refused one stays in the bootloader, so
        // the way in depends on the row before. The start request goes to the program, which would
        // not answer while the bootloader runs.
        bool inBootloader = false;
        Module([&](Klv05Device& d) { inBootloader = d.InBootloader(); });
        if (!inBootloader)
            StartBootloader();
        Begin(256);
        ASSERT_EQ(Result(Bl(cmd::BlErase, Join(Le32(kRecordAt), Le32(256)))), Ev::aeAnswer);
        ASSERT_EQ(Result(Bl(cmd::BlSession, Join({0}, Le32(c.marker1)))), Ev::aeAnswer);
        ASSERT_EQ(Result(Bl(cmd::BlSession, Join({2}, Le32(c.marker2)))), Ev::aeAnswer);
        // No scramble number is sent in these sessions, so the page goes plain.
        ASSERT_EQ(Result(Page(kRecordAt, c.page, 0)), Ev::aeAnswer) << c.what;
        if (c.accepted)
            EXPECT_EQ(Result(Bl(cmd::BlFinish)), Ev::aeAnswer) << c.what;
        else
            EXPECT_EQ(ErrorOf(Bl(cmd::BlFinish)), errc::BadMarker) << c.what;
    }
}

struct IdentityCase
{
    const char* what;
    std::vector<uint8_t> data;
    bool accepted;
};

TEST_F(Bootloader, IdentityIsCheckedAgainstTheModule)
{
    // Rows with update type 0 must match the module in each field. Type 2 leaves out the program
    // number, type 1 wants 0xF0 in its place, and 4 is not a known type.
    const IdentityCase cases[] = {
        {"own program", OwnIdentity(), true},
        {"other recipient", IdentityOf(2, 47, 2, 0, 1, 0), false},
        {"other project", IdentityOf(1, 48, 2, 0, 1, 0), false},
        {"other program", IdentityOf(1, 47, 3, 0, 1, 0), false},
        {"other program without program check", IdentityOf(1, 47, 3, 2, 1, 0), true},
        {"bootloader update needs the bootloader's number", IdentityOf(1, 47, 2, 1, 1, 0), false},
        {"bootloader update", IdentityOf(1, 47, 0xF0, 1, 1, 0), true},
        {"other main hardware", IdentityOf(1, 47, 2, 0, 2, 0), false},
        {"other auxiliary hardware", IdentityOf(1, 47, 2, 0, 1, 1), false},
        {"unknown update kind", IdentityOf(1, 47, 2, 4, 1, 0), false},
    };
    StartBootloader();
    for (const IdentityCase& c : cases) {
        TPaczka answer;
        ASSERT_EQ(Result(Bl(cmd::BlIdentity, c.data), &answer), Ev::aeAnswer) << c.what;
        // Acceptance is an answer without data; a mismatch is still answered, but with data.
        EXPECT_EQ(answer.IleDanych == 0, c.accepted) << c.what;
    }
    // Three bytes in place of seven are an error with a code, unlike a well-formed identity that
    // does not match.
    EXPECT_EQ(ErrorOf(Bl(cmd::BlIdentity, {1, 47, 0})), errc::BadLength);
    Module([](Klv05Device& d) { d.Bootloader().Faults().RejectIdentity = true; });
    TPaczka answer;
    ASSERT_EQ(Result(Bl(cmd::BlIdentity, OwnIdentity()), &answer), Ev::aeAnswer);
    EXPECT_EQ(answer.IleDanych, 1) << "the fault refuses even the module's own identity";
}

TEST_F(Bootloader, FaultsForEachWayASessionEnds)
{
    StartBootloader();
    // Set before the session starts. The first two switches make commands unknown, the third
    // counts erases left unanswered, and the last lets one page through before page writes go
    // silent.
    Module([](Klv05Device& d) {
        auto& f = d.Bootloader().Faults();
        f.Scramble = false;
        f.FastBaud = false;
        f.SilentErases = 2;
        f.SilentAfterPages = 1;
    });
    Begin();
    EXPECT_EQ(Result(Bl(cmd::BlBaudFast, Le32(115200))), Ev::aeNieZnam);
    EXPECT_EQ(Result(Bl(cmd::BlSession, Join({1}, Le32(77)))), Ev::aeNieZnam);
    // The same request is sent three times, as a programmer repeats it: two time out and the third
    // is answered.
    const TPaczka erase = Bl(cmd::BlErase, Join(Le32(kRecordAt), Le32(512)));
    EXPECT_EQ(Result(erase), Ev::aeTimeOut) << "busy erasing";
    EXPECT_EQ(Result(erase), Ev::aeTimeOut);
    EXPECT_EQ(Result(erase), Ev::aeAnswer);

    const std::vector<uint8_t> page(256, 0x3C);
    ASSERT_EQ(Result(Page(kRecordAt, page, 0)), Ev::aeAnswer);
    EXPECT_EQ(FlashAt(kRecordAt, 256), page) << "without a scramble number pages travel plain";
    EXPECT_EQ(Result(Page(kRecordAt + 256, page, 0)), Ev::aeTimeOut) << "silent after one page";
    EXPECT_EQ(Result(Bl(cmd::BlInfo, {0})), Ev::aeAnswer) << "other commands are still answered";

    // Silence starts with the finish itself and then covers BlInfo too, which was still answered a
    // moment ago.
    Module([](Klv05Device& d) { d.Bootloader().Faults().SilentFromCommand = cmd::BlFinish; });
    EXPECT_EQ(Result(Bl(cmd::BlFinish)), Ev::aeTimeOut);
    EXPECT_EQ(Result(Bl(cmd::BlInfo, {0})), Ev::aeTimeOut) << "silent from then on";
    // -1 switches the silence off again. SilentAfterPages is still set, but the hang-up has to
    // happen all the same.
    Module([](Klv05Device& d) {
        d.Bootloader().Faults().SilentFromCommand = -1;
        d.Bootloader().Faults().HangUpAfterPages = 0;
    });
    // Written without waiting for an answer, since the line is expected to go down instead.
    port->Write(protocol::EncodeFrame(Page(kRecordAt + 256, page, 0), false));
    EXPECT_TRUE(port->WaitHangUp(2000ms));
}

TEST_F(Bootloader, ProgramThatStaysInTheApplication)
{
    Module([](Klv05Device& d) { d.Bootloader().Faults().StayInApplication = true; });
    // The start is still answered as usual; only the probes that follow show that the program kept
    // running.
    StartBootloader();
    EXPECT_EQ(Result(protocol::PodajPaczke_GetProgInfo(kModul)), Ev::aeAnswer);
    EXPECT_EQ(Result(Bl(cmd::BlInfo, {0})), Ev::aeTimeOut);
}

// A 265-byte page frame takes 276 ms to pass at 9600 baud and 6 ms at 460800; the bounds
// leave room for a loaded machine.
TEST_F(Bootloader, FastSpeedHoldsTheLineUntilFinish)
{
    bus.SetBaudRate(9600);
    StartBootloader();
    Begin(512);
    ASSERT_EQ(Result(Bl(cmd::BlErase, Join(Le32(kRecordAt), Le32(1024)))), Ev::aeAnswer);
    const std::vector<uint8_t> page(256, 0x11);
    // Gives the milliseconds from sending a page to having its answer. The time on the line
    // dominates: 265 bytes of 10 bits are 276 ms at 9600 baud.
    auto timed = [&](uint32_t address) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(Result(Page(address, page, 0)), Ev::aeAnswer);
        return t.elapsed();
    };
    EXPECT_GE(timed(kRecordAt), 250);
    ASSERT_EQ(Result(Bl(cmd::BlBaudFast, Le32(460800))), Ev::aeAnswer);
    // 150 ms lies well under the 276 ms of the slow speed, so the page must have gone at the fast
    // one.
    EXPECT_LT(timed(kRecordAt + 256), 150);
    ASSERT_EQ(Result(Bl(cmd::BlFinish)), Ev::aeAnswer);
    // A second session is needed to time another page, as the finish returned to the program. Its
    // page goes to an address not written before, inside the range erased anew.
    StartBootloader();
    Begin(1024);
    ASSERT_EQ(Result(Bl(cmd::BlErase, Join(Le32(kRecordAt), Le32(1024)))), Ev::aeAnswer);
    EXPECT_GE(timed(kRecordAt + 512), 250) << "the finish returns to the bus's speed";
}

class BootloaderAtStart : public Bootloader
{
protected:
    // Runs from SetUp, so the module is already in its bootloader when the bus starts and no start
    // request is needed.
    Klv05Config Config() override
    {
        Klv05Config c = DefaultKlv05Config(kModul);
        c.StartInBootloader = true;
        return c;
    }
};

TEST_F(BootloaderAtStart, AnswersAtOnceAndDumpsItsFlashAsIntelHex)
{
    EXPECT_EQ(Result(Bl(cmd::BlInfo, {0})), Ev::aeAnswer);
    QString hex;
    Module([&](Klv05Device& d) {
        // Fills the flash directly, without a session or an erase. The two addresses lie on either
        // side of a 64 KB boundary, so the dump needs a second extended address record (type 04)
        // with 0801 as the upper half.
        d.Bootloader().Preload(0x0800FFF0, {0x01, 0x02});
        d.Bootloader().Preload(0x08010000, {0xAA});
        hex = d.Bootloader().FlashAsIntelHex();
    });
    // Rows are 16 bytes, filled up with FF, and rows that are wholly erased are left out. A
    // record's last byte brings its sum to 0 modulo 256: 02 + 04 + 08 = 0E, so F2.
    EXPECT_EQ(hex.toStdString(),
              ":020000040800F2\n"
              ":10FFF0000102FFFFFFFFFFFFFFFFFFFFFFFFFFFF0C\n"
              ":020000040801F1\n"
              ":10000000AAFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF55\n"
              ":00000001FF\n");
}

} // namespace
} // namespace klv05::sim::test
