// Storing the configuration as the main window does, with the bus master and the module's
// device object on the same link, against the simulated module over a pty.

#include "flash_fixture.h"

#include "busmaster/QVAdrISServer.h"
#include "ledmodule/klv05_device.h"
#include "ledmodule/klv05_session.h"
#include "ledmodule/module_store.h"
#include "protocol/commands.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

namespace klv05::ledmodule::test {
namespace {

using firmware::test::FlashTest;
using firmware::test::kAdres;
using firmware::test::kRecordAt;
using klv05::test::PumpEventsFor;
using klv05::test::PumpEventsUntil;
using namespace std::chrono_literals;
namespace cmd = protocol::cmd;

TSimple_Konfig SampleKonfig()
{
    TSimple_Konfig k;
    k.Pattern_Max = 8;
    k.CzasDiv_100ms = 249;
    for (int i = 0; i < TSimple_Konfig::kLedCount; ++i) {
        TLed& led = k.Ledy[std::size_t(i)];
        led.cfg = kCfgUsed | (i % 2 ? kCfgNegated : 0);
        led.Pattern = 0x55u << i;
        led.Czas0Div = uint16_t(10 * i);
        led.MaxJasnosc = uint8_t(50 + i);
    }
    return k;
}

// The whole chain as the window builds it, through the session.
class StoreTest : public FlashTest
{
protected:
    void BuildChain() override
    {
        session = std::make_unique<Klv05Session>(ChainSettings());
        ASSERT_TRUE(session->Open()) << session->Port().LastErrTekst().toStdString();
        port = &session->Port();
        link = &session->Link();
        flash = &session->Programmer();
        master = &session->Master();
        moduleDevice = &session->Device();
    }
    void SetUp() override
    {
        FlashTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(PumpEventsUntil([&] { return moduleDevice->UrzOK(); }, 10s)) << "the module is connected";
        info = moduleDevice->UrzProgInfo().Info;
        // Results shown as the window shows them.
        flash->OnFlashEnd = [this](QObject*, firmware::TFlashEndStatus s, uint16_t dev) {
            std::lock_guard g(events.lock);
            ++events.ends;
            events.status = s;
            events.devError = dev;
            text = OperationStatusText(s, dev);
        };
    }
    void TearDown() override
    {
        session.reset();
        FlashTest::TearDown();
    }

    // The store worker in a thread of its own, the main thread serving it meanwhile.
    QString Store(const TSimple_Konfig& konfig)
    {
        text.clear();
        std::atomic<bool> done{false};
        std::thread worker([&] {
            session->Store(TQVZentUrz_01_047_02_KLV05::RecordForModule(konfig), info);
            done = true;
        });
        const bool ended = PumpEventsUntil([&] { return done.load(); }, 60s);
        worker.join();
        EXPECT_TRUE(ended);
        return text;
    }

    std::vector<uint8_t> Stored(const TSimple_Konfig& konfig)
    {
        const QByteArray raw = TQVZentUrz_01_047_02_KLV05::RecordForModule(konfig);
        std::vector<uint8_t> bytes(raw.begin(), raw.end());
        bytes.resize(256, 0xFF);
        return bytes;
    }

    std::unique_ptr<Klv05Session> session;
    // The session's parts, under the names the programmer's tests use (the base's own
    // port, link and programmer stay empty here).
    serial::TComPort* port = nullptr;
    klv05::link::TQVAdrIS* link = nullptr;
    firmware::TQVFirmwareFlash* flash = nullptr;
    busmaster::TQVAdrISServer* master = nullptr;
    TQVZentUrz_01_047_02_KLV05* moduleDevice = nullptr;
    protocol::TAdrISRec_ProgInfo info;
    QString text;
};

TEST_F(StoreTest, StoresAsTheWindowDoesAndTheModuleComesBack)
{
    const TSimple_Konfig konfig = SampleKonfig();
    EXPECT_EQ(Store(konfig), "Status operacji: OK");
    EXPECT_EQ(FlashAt(kRecordAt, 256), Stored(konfig));
    EXPECT_EQ(FlashAt(kRecordAt, 1)[0], 0xA5);
    EXPECT_EQ(master->AdrIS(), link) << "the master is attached again";
    // The module restarted into its program: lost or reset, then connected again, and the
    // program check is asked anew.
    EXPECT_TRUE(PumpEventsUntil([&] { return moduleDevice->UrzOK() && moduleDevice->ProgOKJest(); }, 10s));
    EXPECT_TRUE(moduleDevice->ProgOK());
}

TEST_F(StoreTest, PackageCarriesTheModulesOwnHardwareVersion)
{
    // Two modules with other hardware versions get other packages for the same record.
    const QByteArray raw = TQVZentUrz_01_047_02_KLV05::RecordForModule(SampleKonfig());
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(raw.constData()), std::size_t(raw.size()));
    protocol::TAdrISRec_ProgInfo other = info;
    other.HW_Wersja_MAIN = 7;
    other.HW_Wersja_POM = 3;
    firmware::Tpf_Firmware a, b;
    TQVZentUrz_01_047_02_KLV05::BuildConfigPackage(a, bytes, info);
    TQVZentUrz_01_047_02_KLV05::BuildConfigPackage(b, bytes, other);
    EXPECT_EQ(a.ProgInfo.HW_Wersja_MAIN, info.HW_Wersja_MAIN);
    EXPECT_EQ(b.ProgInfo.HW_Wersja_MAIN, 7);
    EXPECT_EQ(b.ProgInfo.HW_Wersja_POM, 3);
    EXPECT_EQ(b.ProgInfo.ID_Program, 2);
    ASSERT_EQ(b.FlashDatas.Count(), 1);
    ASSERT_EQ(b.FlashDatas[0].Bloki.Count(), 1);
    EXPECT_EQ(b.FlashDatas[0].Bloki[0].Adres, kRecordAt);
    EXPECT_EQ(b.FlashDatas[0].Bloki[0].Dane.size(), 256u);

    // With the other hardware the bootloader refuses the package, and nothing is erased.
    info = other;
    EXPECT_EQ(Store(SampleKonfig()), "Status operacji: Błąd: Nieprawidłowe ID!");
    EXPECT_TRUE(Frames(cmd::BlErase).empty());
    EXPECT_EQ(master->AdrIS(), link);
}

// The line's warning counts its frames as Polish counts them.
TEST(StoreLineWarning, CountsTheFramesInPolish)
{
    const struct
    {
        uint32_t frames;
        const char* counted;
    } cases[] = {
        {1, "1 uszkodzona ramka"},   {2, "2 uszkodzone ramki"},   {4, "4 uszkodzone ramki"},
        {5, "5 uszkodzonych ramek"}, {12, "12 uszkodzonych ramek"}, {14, "14 uszkodzonych ramek"},
        {22, "22 uszkodzone ramki"}, {111, "111 uszkodzonych ramek"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LineTroubleText(c.frames).toStdString(),
                  std::string("linia zakłócona: ") + c.counted + " podczas zapisu; sprawdź przewody i zapisz ponownie");
    EXPECT_EQ(LineTroubleText(0), QString());
}

TEST_F(StoreTest, ErrorTextsOfTheOutcomes)
{
    const struct
    {
        firmware::TFlashEndStatus status;
        uint16_t devError;
        const char* text;
    } cases[] = {
        {firmware::feOK, 0, "OK"},
        {firmware::fePrzerwano, 0, "Błąd: Przerowano"},
        {firmware::feZleID, 0, "Błąd: Nieprawidłowe ID!"},
        {firmware::feTimeOut, 0, "Błąd: TimeOut"},
        {firmware::feDevError, 0x7305, "Błąd: 29445"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusText(c.status, c.devError), QString::fromUtf8(c.text));
    EXPECT_EQ(StatusText(firmware::TFlashEndStatus(9), 0), QString());

    bus.Refuse(kAdres, cmd::BlErase, 5);
    EXPECT_EQ(Store(SampleKonfig()), "Status operacji: Błąd: 29445");
    EXPECT_EQ(master->AdrIS(), link);
}

// A fault of ours (here a progress handler that throws in the middle of the pages) is no
// refusal of the device: the store ends as "every other failure" does, never with a device
// code the engineer would look up in the bootloader's list. The master is attached again.
TEST_F(StoreTest, HandlerThatThrowsDuringAStoreEndsWithTimeOutNotADeviceCode)
{
    for (const bool synchronize : {true, false}) {
        SCOPED_TRACE(synchronize ? "handler in the main thread" : "handler in the worker");
        flash->SetEventSynchronize(synchronize);
        flash->OnFlashWork_FlashWrite = [](QObject*, int) { throw std::runtime_error("handler fault"); };
        EXPECT_EQ(Store(SampleKonfig()), "Status operacji: Błąd: TimeOut");
        EXPECT_EQ(events.status, firmware::feTimeOut);
        EXPECT_EQ(events.devError, 0);
        EXPECT_EQ(master->AdrIS(), link);
        EXPECT_FALSE(flash->Running());
    }
}

// ---- The device ----

struct ProgramCheck
{
    const char* name;
    bool sound;
    bool unknown;
    bool present;
    bool ok;
};

class Klv05ProgramCheck : public StoreTest, public ::testing::WithParamInterface<ProgramCheck>
{
protected:
    sim::Klv05Config ModuleConfig() override
    {
        sim::Klv05Config c = StoreTest::ModuleConfig();
        c.ProgramSound = GetParam().sound;
        c.ProgramCheckUnknown = GetParam().unknown;
        return c;
    }
    int Checks() const
    {
        int n = 0;
        for (const QByteArray& f : bus.FrameLog())
            n += f.startsWith(QByteArray::fromHex("01A00104"));
        return n;
    }
};

TEST_P(Klv05ProgramCheck, KnownAfterAnAnswerOrARefusalAskedAgainOtherwise)
{
    const ProgramCheck& c = GetParam();
    ASSERT_TRUE(PumpEventsUntil([&] { return Checks() >= 1; }, 5s));
    if (c.present) {
        ASSERT_TRUE(PumpEventsUntil([&] { return moduleDevice->ProgOKJest(); }, 5s));
        EXPECT_EQ(moduleDevice->ProgOK(), c.ok);
        const int asked = Checks();
        PumpEventsFor(1000ms);
        EXPECT_EQ(Checks(), asked) << "not asked again once known";
    } else {
        // Every 250 ms while the answer leaves it open.
        const int asked = Checks();
        EXPECT_TRUE(PumpEventsUntil([&] { return Checks() >= asked + 3; }, 3s));
        EXPECT_FALSE(moduleDevice->ProgOKJest());
    }
}

INSTANTIATE_TEST_SUITE_P(Klv05, Klv05ProgramCheck,
                         ::testing::Values(ProgramCheck{"sound", true, false, true, true},
                                           ProgramCheck{"faulty", false, false, true, false},
                                           ProgramCheck{"unknown to the program", true, true, false, false}),
                         [](const ::testing::TestParamInfo<ProgramCheck>& p) { return "case" + std::to_string(p.index); });

TEST_F(StoreTest, ProgramCheckIsAskedAgainAfterAReset)
{
    ASSERT_TRUE(PumpEventsUntil([&] { return moduleDevice->ProgOKJest(); }, 5s));
    bus.SetResetFlag(kAdres, true);
    EXPECT_TRUE(PumpEventsUntil([&] { return !moduleDevice->ProgOKJest(); }, 5s)) << "a device reset clears it";
    EXPECT_TRUE(PumpEventsUntil([&] { return moduleDevice->ProgOKJest(); }, 5s));
}

TEST_F(StoreTest, PreviewSendsOneOutputsRecordOnceWhileQueued)
{
    TLed led = SampleKonfig().Ledy[3];
    led.FadeON_Krok = 42;
    // The first preview holds the link (slow answer); the second waits in the queue, and
    // the same preview again is not queued twice.
    link->SetTimeOut(1000);
    bus.SetAnswerDelay(300ms);
    EXPECT_TRUE(moduleDevice->WyslijLED(0, SampleKonfig().Ledy[0]));
    EXPECT_TRUE(moduleDevice->WyslijLED(3, led));
    EXPECT_FALSE(moduleDevice->WyslijLED(3, led)) << "an equal request is still queued";
    const auto bytes = led.ToBytes();
    QByteArray frame = QByteArray::fromHex("01010F03");
    frame.append(reinterpret_cast<const char*>(bytes.data()), TLed::kSize);
    int sent = 0;
    ASSERT_TRUE(PumpEventsUntil([&] {
        sent = 0;
        for (const QByteArray& f : bus.FrameLog())
            sent += f.startsWith(frame);
        return sent >= 1;
    }, 5s));
    PumpEventsFor(800ms);
    sent = 0;
    for (const QByteArray& f : bus.FrameLog())
        sent += f.startsWith(frame);
    EXPECT_EQ(sent, 1);
    std::optional<sim::Klv05Device::LedRecord> shown;
    Module([&](sim::Klv05Device& d) { shown = d.LastLed(3); });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), shown->begin()));
}

// ---- A store broken off ----

struct BrokenOff
{
    const char* name;
    bool hangUp;     // the line hangs up (else the bootloader falls silent)
    uint8_t command; // at this command
    const char* text;
};

void PrintTo(const BrokenOff& c, std::ostream* os)
{
    *os << c.name;
}

class StoreBrokenOff : public StoreTest, public ::testing::WithParamInterface<BrokenOff>
{
};

// The first store ends with its error; the port is usable again (behind the same name,
// after a hang-up), the master is attached again, and the next store finds the module in
// its bootloader and leaves the right record in flash.
TEST_P(StoreBrokenOff, EndsWithItsErrorAndTheNextStoreSucceeds)
{
    const BrokenOff& c = GetParam();
    flash->SetWaitInfoTimeOut(4000);
    flash->SetWaitEraseTimeOut(1000);
    flash->SetAdrIS_TimeOut_Long(300);
    Module([&](sim::Klv05Device& d) {
        if (c.hangUp)
            d.Bootloader().Faults().HangUpOnCommand = c.command;
        else
            d.Bootloader().Faults().SilentFromCommand = c.command;
    });
    TSimple_Konfig first = SampleKonfig();
    first.Ledy[0].MaxJasnosc = 11;
    EXPECT_EQ(Store(first).toStdString(), std::string("Status operacji: ") + c.text);
    EXPECT_EQ(master->AdrIS(), link) << "the master is attached again";
    EXPECT_TRUE(Frames(cmd::BlFinish).empty());
    EXPECT_EQ(link->TimeOut(), 100);

    Module([](sim::Klv05Device& d) {
        d.Bootloader().Faults() = {};
        EXPECT_TRUE(d.InBootloader()) << "left in its bootloader";
    });
    if (c.hangUp) {
        EXPECT_TRUE(PumpEventsUntil([&] { return !port->Connected(); }, 5s)) << "the port saw the hang-up";
        bus.Stop();
        const QString pty = bus.Start();
        ASSERT_FALSE(pty.isEmpty());
        Replug(pty);
    }
    ASSERT_TRUE(PumpEventsUntil([&] { return port->Connected(); }, 5s)) << "the port is usable again";

    const TSimple_Konfig second = SampleKonfig();
    EXPECT_EQ(Store(second), "Status operacji: OK");
    EXPECT_EQ(FlashAt(kRecordAt, 256), Stored(second));
    EXPECT_EQ(master->AdrIS(), link);
    EXPECT_TRUE(PumpEventsUntil([&] { return moduleDevice->UrzOK(); }, 10s)) << "the module's program is back";
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreBrokenOff,
    ::testing::Values(BrokenOff{"hang-up at the page write", true, cmd::BlWritePage, "Błąd: TimeOut"},
                      BrokenOff{"hang-up at the session parameters", true, cmd::BlSession, "Błąd: TimeOut"},
                      BrokenOff{"hang-up at the erase", true, cmd::BlErase, "Błąd: TimeOut"},
                      BrokenOff{"hang-up at the identity", true, cmd::BlIdentity, "Błąd: TimeOut"},
                      BrokenOff{"silence at the page write", false, cmd::BlWritePage, "Błąd: TimeOut"},
                      BrokenOff{"silence at the erase", false, cmd::BlErase, "Błąd: TimeOut"},
                      BrokenOff{"silence at the start", false, cmd::BlStart, "Błąd: TimeOut"},
                      // The identity's answer decides whether the package fits: no answer
                      // counts as not fitting.
                      BrokenOff{"silence at the identity", false, cmd::BlIdentity, "Błąd: Nieprawidłowe ID!"}),
    [](const ::testing::TestParamInfo<BrokenOff>& p) { return "case" + std::to_string(p.index); });

} // namespace
} // namespace klv05::ledmodule::test
