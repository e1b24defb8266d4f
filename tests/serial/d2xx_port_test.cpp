/*
 * Drives TComPort over the D2XX path against a fake converter library. The fixture plugs a
 * converter whose far end is a socket held by the test, so bytes written to the port can be read
 * there and the other way round. Settings the port makes are read back from the fake by key, and
 * faults, modem lines, unplugging and a stuck transmit queue are injected through it. Port events
 * arrive in a shared log, which the tests wait on while pumping the Qt event loop. Library choice
 * and fake state outlive a single test, so setup and teardown both reset them.
 */
#include "serial/Comms.h"
#include "serial/D2XXUnit_qv.h"

#include "fake_converters.h"
#include "serial_test_support.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace klv05::serial {
namespace {

using namespace test;
using klv05::test::FakeConverters;
using Clock = std::chrono::steady_clock;

// A port on the converter A1B2 ("Cable"); the test sits on the converter's far end.
class D2xxPort : public ::testing::Test
{
protected:
    // The library is chosen and the fake emptied before the converter is plugged in, so each test
    // starts with A1B2 as the one converter present. Reopening is switched off, which keeps a
    // failed open or a closed port as it is; tests that need reopening turn it on themselves.
    void SetUp() override
    {
        d2xx::UseLibrary(QStringLiteral(KLV05_FAKE_FTD2XX));
        fake.Reset();
        peer = PlugConverter("A1B2", "Cable");
        port.SetPortData(QStringLiteral("usb;A1B2;Cable"));
        port.SetAutoReconnect(false);
        LogEvents(port, log);
    }
    void TearDown() override
    {
        // Reopening goes off before Close, so that the port does not come back while the fake is
        // being emptied. The far ends are closed after the port, and the library is chosen again
        // because some tests switch to another one.
        port.SetAutoReconnect(false);
        port.Close();
        fake.Reset();
        for (int fd : peers)
            ::close(fd);
        d2xx::UseLibrary(QStringLiteral(KLV05_FAKE_FTD2XX));
    }

    // Plugs a converter; returns the fd of its far end.
    int PlugConverter(const char* serial, const char* description, unsigned eeUser = 64)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        // One end of the pair becomes the converter's line and the other stays with the test. A
        // failure throws, because a test without its converter could not say anything about the
        // port.
        if (fake.Plug(serial, description, fds[1], eeUser) != 0)
            throw std::runtime_error("plug");
        // Recorded for TearDown, since a test may plug in several converters or the same one
        // again.
        peers.push_back(fds[0]);
        return fds[0];
    }

    // Reads one value the fake has recorded for A1B2. For the latency, -1 means that it was never
    // set, which the refused-open test relies on.
    long Setting(const char* key) { return fake.Setting("A1B2", key); }

    FakeConverters& fake = FakeConverters::Get();
    int peer = -1;
    std::vector<int> peers;
    // Declared before port and therefore destroyed after it, so the port's handlers have a valid
    // log to write to for as long as the port exists.
    EventLog log;
    TComPort port;
};

TEST_F(D2xxPort, OpensTheConverterBySerialNumberAndSetsItUp)
{
    // All of these are written while the port is closed; Open passes them to the converter.
    port.SetBaudRate(250000);
    port.SetDataBits(7);
    port.SetStopBits(sbTwoStopBits);
    port.SetParity(prMark);
    port.SetFlowControl(fcRtsCts);
    port.SetEnableDTR(true);
    port.SetUSBLatencyTimer(4);
    port.SetUSBReadTimeOut(20);
    port.SetUSBWriteTimeOut(500);
    port.SetFTDIBitMode(fbmFastSerial);
    port.SetFTDIBitMask(0xAA);
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    EXPECT_EQ(port.ComString(), "USB [Cable]");
    EXPECT_EQ(port.PodajTypBiezPortu(), tpUSB);
    EXPECT_TRUE(port.ValidHandle());
    // A converter offers no descriptor to poll although its handle is valid; arrivals are
    // announced by the event thread instead.
    EXPECT_EQ(port.PollHandle(), -1);
    EXPECT_EQ(log.opens, 1);
    EXPECT_EQ(Setting("open"), 1);
    EXPECT_EQ(Setting("baud"), 250000);
    EXPECT_EQ(Setting("wordLength"), 7);
    EXPECT_EQ(Setting("stopBits"), 2);
    EXPECT_EQ(Setting("parity"), 3);
    EXPECT_EQ(Setting("flow"), 0x100);
    // The XOn and XOff characters are passed on with RTS/CTS flow control too, not just with
    // fcXonXoff.
    EXPECT_EQ(Setting("xon"), 0x11);
    EXPECT_EQ(Setting("xoff"), 0x13);
    EXPECT_EQ(Setting("dtr"), 1);
    EXPECT_EQ(Setting("latency"), 4);
    EXPECT_EQ(Setting("readTimeout"), 20);
    EXPECT_EQ(Setting("writeTimeout"), 500);
    EXPECT_EQ(Setting("bitMode"), 0x10);
    EXPECT_EQ(Setting("bitMask"), 0xAA);
    EXPECT_EQ(Setting("eventMask"), 3) << "received characters and modem status";

    port.Close();
    EXPECT_EQ(Setting("open"), 0);
    EXPECT_EQ(log.closes, 1);
}

struct CharCase
{
    uint8_t dataBits;
    TStopBits stopBits;
    TFlowControl flow;
    bool dtr;
    // The values the converter must end up with for the port settings above.
    long wordLength, ftStopBits, ftFlow, ftDtr;
};

// Takes WithParamInterface and not TestWithParam, because D2xxPort already derives from
// ::testing::Test and a second copy of that base would be ambiguous.
class D2xxCharacteristics : public D2xxPort, public ::testing::WithParamInterface<CharCase>
{
};

TEST_P(D2xxCharacteristics, LineSettingsMapToTheConverterValues)
{
    const CharCase& c = GetParam();
    port.SetDataBits(c.dataBits);
    port.SetStopBits(c.stopBits);
    port.SetFlowControl(c.flow);
    port.SetEnableDTR(c.dtr);
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(Setting("wordLength"), c.wordLength);
    EXPECT_EQ(Setting("stopBits"), c.ftStopBits);
    EXPECT_EQ(Setting("flow"), c.ftFlow);
    EXPECT_EQ(Setting("dtr"), c.ftDtr);
}

// The converter is given a word length of 7 or 8, so 5 and 6 data bits both arrive as 8. One and a
// half stop bits arrive as 0, the same value as one stop bit: the third row writes 5 and
// sbOne5StopBits and expects 8 and 0.
INSTANTIATE_TEST_SUITE_P(
    Values, D2xxCharacteristics,
    ::testing::Values(CharCase{8, sbOneStopBit, fcNone, false, 8, 0, 0, 0},
                      CharCase{7, sbOneStopBit, fcXonXoff, false, 7, 0, 0x400, 0},
                      CharCase{5, sbOne5StopBits, fcNone, true, 8, 0, 0, 1},
                      CharCase{6, sbTwoStopBits, fcRtsCts, false, 8, 2, 0x100, 0}));

TEST_F(D2xxPort, BytesPassBothWaysAndArrivalsAreAnnounced)
{
    // Bounds the later read that asks for 16 bytes when 3 are there; it returns after about this
    // time.
    port.SetUSBReadTimeOut(30);
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(port.Write(QByteArray("hello")), 5);
    EXPECT_EQ(ReceiveFd(peer, 5), "hello");

    ASSERT_TRUE(SendFd(peer, "world"));
    ASSERT_TRUE(PumpEventsUntil([&] { return log.lastInQue == 5; }));
    EXPECT_FALSE(log.rxInMain) << "without esOnData the event thread delivers";
    EXPECT_EQ(port.InQue(), 5);
    char buf[16];
    ASSERT_EQ(port.Read(buf, 5), 5);
    EXPECT_EQ(QByteArray(buf, 5), "world");

    // A read asks for more than there is: it waits up to the read timeout, then gives what came.
    ASSERT_TRUE(SendFd(peer, "abc"));
    // Waits until all three bytes are queued, so the read below cannot catch just part of them.
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InQue() == 3; }));
    EXPECT_EQ(port.Read(buf, sizeof buf), 3);
    EXPECT_TRUE(port.LastErrTekst().isEmpty());

    ASSERT_TRUE(SendFd(peer, "zz"));
    // The bytes must be in the queue before the purge; if they came later, the zero below would
    // not show that they were discarded.
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InQue() == 2; }));
    port.PurgeAll();
    EXPECT_EQ(port.InQue(), 0);
    EXPECT_EQ(Setting("purged"), 3);
}

TEST_F(D2xxPort, ModemLineChangesAreAnnouncedPerLine)
{
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_FALSE(port.LiniaCTS());

    // In the status byte 0x10 is CTS and 0x20 is DSR. Going from 0x10 to 0x30 changes just the DSR
    // bit, so one DSR event follows and the CTS count stays at 1; going to 0 drops both lines and
    // brings one event for each.
    fake.SetModemStatus("A1B2", 0x10);
    ASSERT_TRUE(PumpEventsUntil([&] { return log.cts == 1; }));
    EXPECT_TRUE(log.lastCts);
    EXPECT_TRUE(port.LiniaCTS());
    EXPECT_FALSE(port.LiniaDSR());

    fake.SetModemStatus("A1B2", 0x30);
    ASSERT_TRUE(PumpEventsUntil([&] { return log.dsr == 1; }));
    EXPECT_TRUE(log.lastDsr);
    EXPECT_EQ(log.cts, 1) << "CTS did not change";

    fake.SetModemStatus("A1B2", 0);
    ASSERT_TRUE(PumpEventsUntil([&] { return log.cts == 2 && log.dsr == 2; }));
    EXPECT_FALSE(log.lastCts);
    EXPECT_FALSE(log.lastDsr);
    // On an open port these calls reach the converter at once and return true; on a closed one
    // they return false.
    EXPECT_TRUE(port.UstawStanRTS(true));
    EXPECT_EQ(Setting("rts"), 1);
    EXPECT_TRUE(port.UstawStanDTR(false));
    EXPECT_EQ(Setting("dtr"), 0);
}

class D2xxUnplug : public D2xxPort, public ::testing::WithParamInterface<bool>
{
};

// Pulled out: the event thread notices (at once when the library wakes it, else at its
// next status check), the port closes; plugged in again, it reopens.
TEST_P(D2xxUnplug, UnpluggedConverterClosesThePortAndReopensWhenBack)
{
    // Quiet means that the library does not wake the event thread, so the loss is found by the
    // periodic status check.
    const bool quiet = GetParam();
    constexpr int kInterval = 200;
    port.SetAutoReconnect(true);
    port.SetAutoReconnectInt(kInterval);
    port.SetEventSynchronize({}); // OnClose in the event thread: measures the port, not the loop
    port.Open();
    ASSERT_TRUE(port.Connected());

    const auto pulled = Clock::now();
    ASSERT_EQ(fake.Unplug("A1B2", quiet ? 1 : 0), 0);
    ASSERT_TRUE(PumpEventsUntil([&] { return log.closes == 1; }));
    // Uses the time stamped in the OnClose handler, not the time at which the wait above noticed
    // it, so the delay of the pumping loop is left out. The log holds raw clock ticks, hence the
    // conversion to a duration.
    const auto seenAfter = Clock::duration(log.closedAt.load()) - pulled.time_since_epoch();
    // The quiet case is allowed more time because it must wait for the next status check.
    EXPECT_LT(seenAfter, Slack(quiet ? 500ms : 300ms));
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Write(QByteArray("x")), 0);

    // Plugged in with the same serial number, since that is what the port reopens by.
    const int back = PlugConverter("A1B2", "Cable");
    const auto plugged = Clock::now();
    // The first open was counted as 1, so 2 means that the port came back without another call to
    // Open.
    ASSERT_TRUE(PumpEventsUntil([&] { return log.opens == 2; }));
    EXPECT_LT(Clock::now() - plugged, std::chrono::milliseconds(kInterval + 1000));
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.Write(QByteArray("again")), 5);
    EXPECT_EQ(ReceiveFd(back, 5), "again");
}

INSTANTIATE_TEST_SUITE_P(Wake, D2xxUnplug, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Quiet" : "Signalled"; });

TEST_F(D2xxPort, EepromUserAreaReadsBackWhatWasWritten)
{
    EXPECT_EQ(port.USB_EEUser_Size(), 0u) << "closed";
    port.Open();
    ASSERT_TRUE(port.Connected());
    // The size given by the default eeUser of PlugConverter.
    EXPECT_EQ(port.USB_EEUser_Size(), 64u);
    const uint8_t data[10] = {1, 2, 3, 4, 5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
    EXPECT_TRUE(port.USB_EEUser_Write(data, sizeof data));
    uint8_t back[10] = {};
    uint32_t got = 0;
    EXPECT_TRUE(port.USB_EEUser_Read(back, sizeof back, &got));
    EXPECT_EQ(got, 10u);
    EXPECT_TRUE(std::equal(std::begin(data), std::end(data), std::begin(back)));

    uint8_t big[100] = {};
    // Asking for more than the area holds fills in what there is and still returns false, so a
    // caller must look at got: here 64 of 100 bytes were read. A write that is too long is
    // refused.
    EXPECT_FALSE(port.USB_EEUser_Read(big, sizeof big, &got)) << "fewer bytes than asked";
    EXPECT_EQ(got, 64u);
    EXPECT_FALSE(port.USB_EEUser_Write(big, sizeof big));
}

TEST_F(D2xxPort, RefusedSettingFailsTheOpenAndReleasesTheConverter)
{
    // Fails one call only, which is why the second Open below succeeds with the same settings.
    fake.FailNext("FT_SetFlowControl", 4);
    port.Open();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.LastErrTekst(), "Port USB [Cable]: settings error");
    EXPECT_TRUE(port.LastErrorDetail().contains(QStringLiteral("FT_SetFlowControl")));
    EXPECT_EQ(log.lastError, cpUstPortErr);
    EXPECT_EQ(Setting("open"), 0);
    // This works because flow control is set before the latency. If the order in the port changes,
    // another later setting has to be checked here.
    EXPECT_EQ(Setting("latency"), -1) << "the steps after a refusal are not made";

    port.Open();
    EXPECT_TRUE(port.Connected());
}

TEST_F(D2xxPort, UnknownOrBusyConverterIsUnavailable)
{
    port.SetPortData(QStringLiteral("USB;ZZ99;Other"));
    port.Open();
    EXPECT_FALSE(port.Connected());
    // The short text names the converter by its description, while the detail carries the serial
    // number that was looked for.
    EXPECT_EQ(port.LastErrTekst(), "Port USB [Other] is unavailable");
    EXPECT_TRUE(port.LastErrorDetail().contains(QStringLiteral("ZZ99")));

    port.SetPortData(QStringLiteral("USB;A1B2;Cable"));
    port.Open();
    ASSERT_TRUE(port.Connected());
    TComPort second;
    second.SetAutoReconnect(false);
    second.SetPortData(QStringLiteral("USB;A1B2;Cable"));
    // The converter is present but held by the first port, and that gives the same message as a
    // missing one.
    second.Open();
    EXPECT_FALSE(second.Connected());
    EXPECT_EQ(second.LastErrTekst(), "Port USB [Cable] is unavailable");
}

TEST_F(D2xxPort, FailedTransferReportsButKeepsThePortOpen)
{
    port.Open();
    ASSERT_TRUE(port.Connected());
    fake.FailNext("FT_Write", 4);
    // A failed transfer returns 0 and leaves an error text, but the port is not closed, so the
    // next call can work again.
    EXPECT_EQ(port.Write(QByteArray("abc")), 0);
    EXPECT_EQ(port.LastErrTekst(), "Port USB [Cable]: write error");
    EXPECT_EQ(log.lastError, cpZapisErr);
    EXPECT_TRUE(port.Connected());

    fake.FailNext("FT_Read", 4);
    char buf[4];
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);
    EXPECT_EQ(port.LastErrTekst(), "Port USB [Cable]: read error");
    EXPECT_TRUE(port.Connected());

    fake.FailNext("FT_Write", 4);
    EXPECT_FALSE(port.WriteBuffer(QByteArray("abc"))) << "ends instead of retrying for ever";
    // The injected failure is used up by the call before, so the same data now goes through on the
    // port that stayed open.
    EXPECT_TRUE(port.WriteBuffer(QByteArray("abc")));
    EXPECT_EQ(ReceiveFd(peer, 3), "abc");
    EXPECT_EQ(log.closes, 0);
}

struct TxQueueCase
{
    const char* name;
    unsigned drainPerCall; // 0: the converter holds its queue
    bool ok;
    // The shortest time the write may take, which shows that it really waited for the queue.
    std::chrono::milliseconds atLeast;
};

class D2xxTxQueue : public D2xxPort, public ::testing::WithParamInterface<TxQueueCase>
{
};

// A write is over when the converter has sent its queue. A queue that moves, however
// slowly, is waited for; one that stands still fails the write, and the converter stays
// open. The queue goes to a full-speed converter in 64-byte packets, each 533 ms on the
// line at 1200 baud: standing still counts after three of them.
TEST_P(D2xxTxQueue, WriteWaitsForTheQueueAndFailsWhenItStandsStill)
{
    const TxQueueCase& c = GetParam();
    port.SetBaudRate(1200); // 8.3 ms a byte: a queue of 20 takes over a second
    port.Open();
    ASSERT_TRUE(port.Connected());
    // Set after Open, so that the write finds 20 bytes already queued. The last argument is how
    // many of them leave per call.
    ASSERT_EQ(fake.SetTxQueue("A1B2", 20, c.drainPerCall), 0);
    const auto began = Clock::now();
    const int32_t n = port.Write(QByteArray("abcd"));
    const auto took = Clock::now() - began;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, Slack(6000ms));
    // A held queue makes the whole write count as 0 bytes, not as a partial one.
    EXPECT_EQ(n, c.ok ? 4 : 0);
    EXPECT_EQ(port.LastErrTekst(),
              c.ok ? QString() : QStringLiteral("Port USB [Cable]: write error"));
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(log.closes, 0);
    // The bytes reach the far end in the held case too, so a result of 0 does not prove that
    // nothing was sent.
    EXPECT_EQ(ReceiveFd(peer, 4), "abcd");
}

// With 8 data bits, no parity and one stop bit a byte is 10 bits on the line, so 64 bytes at 1200
// baud take 533 ms. Three such packets make the 1600 ms that the held queue must last before the
// write gives up.
INSTANTIATE_TEST_SUITE_P(Queue, D2xxTxQueue,
                         ::testing::Values(TxQueueCase{"Draining", 1, true, 1000ms},
                                           TxQueueCase{"Held", 0, false, 1600ms}),
                         [](const auto& p) { return p.param.name; });

// A new descriptor written while the reopening thread is opening the old converter: the
// port that ends up open names the converter it opened, and the new descriptor is used
// from the next open on.
TEST_F(D2xxPort, DescriptorWrittenDuringReopeningDoesNotRenameTheOpenPort)
{
    fake.Unplug("A1B2", 1);
    port.SetAutoReconnect(true);
    port.SetAutoReconnectInt(20);
    port.Open(); // no converter: reopening starts
    ASSERT_FALSE(port.Connected());
    // Lets a held open go on even when an ASSERT leaves the test early; otherwise the reopening
    // thread would stay inside the library while TearDown closes the port.
    const AtScopeExit release([&] { fake.HoldOpen("A1B2", 0); });
    // The hold comes before the converter is plugged in. With attempts 20 ms apart, the other
    // order could let the port open before the descriptor is changed.
    fake.HoldOpen("A1B2", 1);
    PlugConverter("A1B2", "Cable");
    std::this_thread::sleep_for(200ms); // the next attempt now waits inside FT_OpenEx

    // Runs in its own thread because SetPortData may have to wait for the open in progress, and
    // this thread must stay free to end the hold.
    std::thread writer([&] { port.SetPortData(QStringLiteral("USB;C3D4;Other")); });
    std::this_thread::sleep_for(100ms);
    fake.HoldOpen("A1B2", 0);
    writer.join();
    ASSERT_TRUE(PumpEventsUntil([&] { return port.Connected(); }));
    EXPECT_EQ(Setting("open"), 1);
    EXPECT_EQ(port.ComString(), "USB [Cable]");
    // The open port keeps the descriptor it was opened with, while PortData already returns the
    // new one.
    EXPECT_EQ(port.PortDataInUse(), "USB;A1B2;Cable");
    EXPECT_EQ(port.PortData(), "USB;C3D4;Other");
    port.SetAutoReconnect(false);
    port.Close();
    // Once closed, the port takes its name from the new descriptor.
    EXPECT_EQ(port.ComString(), "USB [Other]");
}

TEST_F(D2xxPort, MissingLibraryAnswers18AndMakesConvertersUnavailable)
{
    const QString missing = QStringLiteral("/nonexistent/libftd2xx.so");
    d2xx::UseLibrary(missing);
    // Fetched after UseLibrary, so that it is the library just named. It exists even though the
    // file could not be loaded, and its calls answer 18 instead of going through a null function
    // pointer.
    const auto lib = d2xx::CurrentLibrary();
    EXPECT_FALSE(lib->Loaded());
    d2xx::Handle h = nullptr;
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(lib->OpenEx("A1B2", h), 18u);
    EXPECT_EQ(lib->SetBaudRate(h, 9600), 18u);
    EXPECT_EQ(lib->GetStatus(h, a, b, c), 18u);
    EXPECT_EQ(lib->CreateDeviceInfoList(a), 18u);

    port.Open();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.LastErrTekst(), "Port USB [Cable] is unavailable");
    EXPECT_TRUE(port.LastErrorDetail().contains(missing)) << port.LastErrorDetail().toStdString();
}

TEST_F(D2xxPort, LibraryWithoutTheFunctionsAnswers18ForEach)
{
    d2xx::UseLibrary(QStringLiteral("libm.so.6")); // loads, has no converter functions
    const auto lib = d2xx::CurrentLibrary();
    // Differs from the missing file: the library did load, and it is the single functions that
    // were not found. The answer to a caller is 18 in both cases.
    ASSERT_TRUE(lib->Loaded());
    d2xx::Handle h = nullptr;
    uint32_t status = 0;
    EXPECT_EQ(lib->OpenEx("A1B2", h), 18u);
    EXPECT_EQ(lib->GetModemStatus(h, status), 18u);
    EXPECT_EQ(lib->EE_UASize(h, status), 18u);
    port.Open();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.LastErrTekst(), "Port USB [Cable] is unavailable");
}

TEST_F(D2xxPort, DeviceListShowsPluggedConvertersAndWhichAreOpen)
{
    PlugConverter("FT12AB34A", "Dual RS485 A");
    port.Open();
    ASSERT_TRUE(port.Connected());
    std::vector<d2xx::DeviceInfo> list;
    ASSERT_EQ(d2xx::CurrentLibrary()->GetDeviceInfoList(list), d2xx::kOk);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].SerialNumber, "A1B2");
    EXPECT_EQ(list[0].Description, "Cable");
    // Bit 0 of Flags tells that a converter is open. A1B2 is held by the port and has it set; the
    // second converter was only plugged in and has it clear.
    EXPECT_EQ(list[0].Flags & 1, 1u);
    EXPECT_EQ(list[1].SerialNumber, "FT12AB34A");
    EXPECT_EQ(list[1].Description, "Dual RS485 A");
    EXPECT_EQ(list[1].Flags & 1, 0u);
}

TEST_F(D2xxPort, DriverVersionIsAskedOfTheOpenConverterOnly)
{
    EXPECT_EQ(port.USB_DriverVersion(), std::nullopt); // closed
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(port.USB_DriverVersion(), 0x00020304u);
    fake.FailNext("FT_GetDriverVersion", 4);
    // The query failed once and gives no value; the next call asks again and gets the version, so
    // the failure is not remembered.
    EXPECT_EQ(port.USB_DriverVersion(), std::nullopt);
    EXPECT_EQ(port.USB_DriverVersion(), 0x00020304u);

    // A NULL port counts as connected but has no converter behind it, so an open port alone is not
    // enough to get a version.
    TComPort null;
    null.SetPortData(QStringLiteral("NULL;"));
    null.Open();
    ASSERT_TRUE(null.Connected());
    EXPECT_EQ(null.USB_DriverVersion(), std::nullopt);

    port.Close();
    EXPECT_EQ(port.USB_DriverVersion(), std::nullopt);
}

TEST(D2xxLibraryName, EnvironmentNamesAnotherFile)
{
    // Kept so that the caller's environment is restored at the end. The checks in between are
    // EXPECT, because an ASSERT would leave the test before that.
    const QByteArray saved = qgetenv("KLV05_FTD2XX_LIB");
    qunsetenv("KLV05_FTD2XX_LIB");
    EXPECT_EQ(d2xx::DefaultLibraryName(), "libftd2xx.so");
    qputenv("KLV05_FTD2XX_LIB", "/opt/test/libftd2xx.so");
    EXPECT_EQ(d2xx::DefaultLibraryName(), "/opt/test/libftd2xx.so");
    // A null array means that the variable was not set at all, which is restored by removing it,
    // not by setting it to an empty value.
    if (saved.isNull())
        qunsetenv("KLV05_FTD2XX_LIB");
    else
        qputenv("KLV05_FTD2XX_LIB", saved);
}

} // namespace
} // namespace klv05::serial
