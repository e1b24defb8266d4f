#include "serial/Comms.h"
#include "serial/port_map.h"
#include "serial/window_hooks.h"
#include "threads/main_thread.h"

#include "serial_test_support.h"

#include <QDir>

#include "qt_print.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace klv05::serial {
namespace {

using namespace test;

// A port on COM7, which the port map points at a symlink to a pty; the test plays the
// device on the pty's far end.
class TtyPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        link.PointAt(peer->SlavePath());
        MapCom7To(link.Path());
        port.SetPortData(QStringLiteral("COM;7"));
        port.SetAutoReconnect(false);
        LogEvents(port, log);
    }
    void TearDown() override { TComPortMap::Global().SetOverrides({}); }

    static void MapCom7To(const QString& path)
    {
        TComPortMap::Global().SetOverrides(QStringLiteral("7=%1").arg(path));
    }

    // Everything the port holds waiting, read without waiting for more.
    QByteArray ReadAll(int expected)
    {
        QByteArray got;
        PumpEventsUntil([&] {
            char buf[512];
            const int32_t n = port.Read(buf, sizeof buf);
            got.append(buf, n);
            return got.size() >= expected;
        });
        return got;
    }

    static QByteArray AllByteValues()
    {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        return all;
    }

    TempLink link;
    std::unique_ptr<PtyPeer> peer = std::make_unique<PtyPeer>();
    EventLog log;
    TComPort port; // last: goes first, while the log still exists
};

TEST_F(TtyPort, OpensExchangesBytesAndCloses)
{
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    EXPECT_EQ(log.opens, 1);
    EXPECT_TRUE(log.openInMain);
    EXPECT_EQ(port.ComString(), "COM7");
    EXPECT_EQ(port.PodajTypBiezPortu(), tpCOM);
    EXPECT_TRUE(port.ValidHandle());
    EXPECT_GE(port.PollHandle(), 0);

    port.Open(); // already open: nothing happens
    EXPECT_EQ(log.opens, 1);

    EXPECT_EQ(port.Write(QByteArray("hello")), 5);
    EXPECT_EQ(peer->Receive(5), "hello");
    ASSERT_TRUE(peer->Send("world"));
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InQue() == 5; }));
    char buf[16];
    ASSERT_EQ(port.Read(buf, sizeof buf), 5);
    EXPECT_EQ(QByteArray(buf, 5), "world");
    EXPECT_EQ(port.Read(buf, sizeof buf), 0); // nothing there: no wait, no error
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.LastErrTekst().isEmpty());

    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(log.closes, 1);
    EXPECT_TRUE(log.closeInMain);
    EXPECT_EQ(port.Write(QByteArray("x")), 0);
    EXPECT_EQ(port.Read(buf, 1), 0);
    EXPECT_EQ(port.InQue(), 0);
    EXPECT_EQ(port.PollHandle(), -1);
    EXPECT_FALSE(port.ValidHandle());
    EXPECT_FALSE(port.LiniaCTS());
    port.Close();
    EXPECT_EQ(log.closes, 1); // closing a closed port raises nothing
    EXPECT_EQ(log.errors, 0);
}

TEST_F(TtyPort, SecondOpenOfTheSameDeviceIsRefusedUntilTheFirstCloses)
{
    port.Open();
    ASSERT_TRUE(port.Connected());

    TComPort other;
    EventLog otherLog;
    LogEvents(other, otherLog);
    other.SetAutoReconnect(false);
    other.SetPortData(QStringLiteral("COM;7"));
    other.Open();
    EXPECT_FALSE(other.Connected());
    EXPECT_EQ(other.LastErrTekst(), "Port COM7 is unavailable");
    EXPECT_TRUE(other.LastErrorDetail().contains(link.Path())) << other.LastErrorDetail().toStdString();
    EXPECT_EQ(otherLog.lastError, cpNiedostErr);
    EXPECT_EQ(otherLog.opens, 0);

    // The refused open must not have disturbed the first one.
    EXPECT_EQ(port.Write(QByteArray("ok")), 2);
    EXPECT_EQ(peer->Receive(2), "ok");

    port.Close();
    other.Open();
    EXPECT_TRUE(other.Connected()) << other.LastErrorDetail().toStdString();
}

class TtySpeed : public TtyPort, public ::testing::WithParamInterface<uint32_t>
{
};

TEST_P(TtySpeed, SpeedIsSetAndEveryByteValuePassesBothWays)
{
    port.SetBaudRate(GetParam());
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    TtyState st;
    ASSERT_TRUE(ReadTtyState(int(port.GetComHandle()), st));
    EXPECT_EQ(st.ospeed, GetParam());
    EXPECT_EQ(st.ispeed, GetParam());

    // Raw line: no translation of CR/LF, no XON/XOFF taken out, no stripped eighth bit.
    const QByteArray all = AllByteValues();
    EXPECT_TRUE(port.WriteBuffer(all));
    EXPECT_EQ(peer->Receive(all.size()), all);
    ASSERT_TRUE(peer->Send(all));
    EXPECT_EQ(ReadAll(all.size()), all);
}

INSTANTIATE_TEST_SUITE_P(Speeds, TtySpeed,
                         ::testing::Values(110u, 9600u, 115200u, 250000u, 921600u, 12345u));

struct LineCase
{
    const char* name;
    uint8_t dataBits;
    TParity parity;
    TStopBits stopBits;
    TFlowControl flow;
    uint32_t cflagSet, cflagClear, iflagSet, iflagClear;
};

class TtyLine : public TtyPort, public ::testing::WithParamInterface<LineCase>
{
};

// What a pty keeps of the line settings (it forces 8 data bits and drops the parity
// enable, but keeps the rest).
TEST_P(TtyLine, SettingsReachTheDevice)
{
    const LineCase& c = GetParam();
    port.SetDataBits(c.dataBits);
    port.SetParity(c.parity);
    port.SetStopBits(c.stopBits);
    port.SetFlowControl(c.flow);
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    TtyState st;
    ASSERT_TRUE(ReadTtyState(int(port.GetComHandle()), st));
    EXPECT_EQ(st.cflag & c.cflagSet, c.cflagSet);
    EXPECT_EQ(st.cflag & c.cflagClear, 0u);
    EXPECT_EQ(st.iflag & c.iflagSet, c.iflagSet);
    EXPECT_EQ(st.iflag & c.iflagClear, 0u);
    // raw in every case
    EXPECT_EQ(st.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(st.oflag & OPOST, 0u);
    EXPECT_EQ(st.iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
    EXPECT_EQ(st.cflag & (CLOCAL | CREAD), uint32_t(CLOCAL | CREAD));
    EXPECT_EQ(st.vstart, 0x11);
    EXPECT_EQ(st.vstop, 0x13);
    EXPECT_EQ(st.vmin, 1);
}

constexpr uint32_t kAllOff = PARODD | CMSPAR | CSTOPB | CRTSCTS;
INSTANTIATE_TEST_SUITE_P(
    Lines, TtyLine,
    ::testing::Values(
        LineCase{"8N1", 8, prNone, sbOneStopBit, fcNone, 0, kAllOff, 0, IXON | IXOFF},
        LineCase{"Odd", 8, prOdd, sbOneStopBit, fcNone, PARODD, CMSPAR, 0, 0},
        LineCase{"Even", 8, prEven, sbOneStopBit, fcNone, 0, PARODD | CMSPAR, 0, 0},
        LineCase{"Mark", 8, prMark, sbOneStopBit, fcNone, PARODD | CMSPAR, 0, 0, 0},
        LineCase{"Space", 8, prSpace, sbOneStopBit, fcNone, CMSPAR, PARODD, 0, 0},
        LineCase{"TwoStop", 7, prNone, sbTwoStopBits, fcNone, CSTOPB, 0, 0, 0},
        LineCase{"OneAndHalfStopWith5Bits", 5, prNone, sbOne5StopBits, fcNone, CSTOPB, 0, 0, 0},
        LineCase{"RtsCts", 8, prNone, sbOneStopBit, fcRtsCts, CRTSCTS, 0, 0, IXON | IXOFF},
        LineCase{"XonXoff", 8, prNone, sbOneStopBit, fcXonXoff, 0, CRTSCTS, IXON | IXOFF, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TtyPort, RefusedSettingsFailTheOpenAndReleaseTheDevice)
{
    port.SetStopBits(sbOne5StopBits); // a UART has 1.5 stop bits only with 5 data bits
    port.SetDataBits(8);
    port.Open();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.LastErrTekst(), "Port COM7: settings error");
    EXPECT_TRUE(port.LastErrorDetail().contains(QStringLiteral("1,5"))) << port.LastErrorDetail().toStdString();
    EXPECT_EQ(log.lastError, cpUstPortErr);
    EXPECT_EQ(log.opens, 0);

    port.SetStopBits(sbOneStopBit);
    port.Open();
    EXPECT_TRUE(port.Connected()) << "the failed open kept the device";
    EXPECT_TRUE(port.LastErrTekst().isEmpty()) << "an open clears the last error";
}

TEST_F(TtyPort, SettingsChangedWhileOpenApplyOnRequest)
{
    port.Open();
    ASSERT_TRUE(port.Connected());
    port.SetParity(prOdd);
    port.SetBaudRate(250000);
    TtyState st;
    ASSERT_TRUE(ReadTtyState(int(port.GetComHandle()), st));
    EXPECT_EQ(st.cflag & PARODD, 0u) << "setters alone do not touch the open port";
    EXPECT_TRUE(port.UstawParametryPortu());
    ASSERT_TRUE(ReadTtyState(int(port.GetComHandle()), st));
    EXPECT_EQ(st.cflag & PARODD, uint32_t(PARODD));
    EXPECT_EQ(st.ospeed, 250000u);

    port.Close();
    EXPECT_FALSE(port.UstawParametryPortu());
}

TEST_F(TtyPort, PurgeDropsWaitingBytes)
{
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_TRUE(peer->Send(QByteArray(10, 'x')));
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InQue() == 10; }));
    port.PurgeIn();
    EXPECT_EQ(port.InQue(), 0);
    char buf[16];
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);

    ASSERT_TRUE(peer->Send(QByteArray(4, 'y')));
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InQue() == 4; }));
    port.PurgeAll();
    EXPECT_EQ(port.InQue(), 0);
    EXPECT_EQ(port.OutQue(), 0);
    // The port still works after purging.
    EXPECT_EQ(port.Write(QByteArray("z")), 1);
    EXPECT_EQ(peer->Receive(1), "z");
}

TEST_F(TtyPort, PtyWithoutModemLinesIsToleratedAndHonest)
{
    port.SetEnableDTR(true); // a pty has no DTR to raise; the open must not fail for it
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    EXPECT_FALSE(port.UstawStanDTR(true)) << "there is no DTR line on a pty";
    EXPECT_FALSE(port.LiniaCTS());
    EXPECT_FALSE(port.LiniaDSR());
    // RTS here switches the handshake, which the pty keeps.
    EXPECT_TRUE(port.UstawStanRTS(true));
    TtyState st;
    ASSERT_TRUE(ReadTtyState(int(port.GetComHandle()), st));
    EXPECT_EQ(st.cflag & CRTSCTS, uint32_t(CRTSCTS));
    EXPECT_TRUE(port.UstawStanRTS(false));
    ASSERT_TRUE(ReadTtyState(int(port.GetComHandle()), st));
    EXPECT_EQ(st.cflag & CRTSCTS, 0u);
    EXPECT_TRUE(port.Connected());
}

class TtyRxEvent : public TtyPort, public ::testing::WithParamInterface<int>
{
};

TEST_P(TtyRxEvent, ArrivingBytesRaiseOnRxCharOncePerArrival)
{
    const TCPEventSynchronize sync(GetParam());
    port.SetEventSynchronize(sync);
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_TRUE(peer->Send("abc"));
    ASSERT_TRUE(PumpEventsUntil([&] { return log.lastInQue == 3; }));
    EXPECT_EQ(bool(log.rxInMain), sync.testFlag(esOnData));
    const int afterFirst = log.rxChars;
    ASSERT_TRUE(peer->Send("d")); // still unread: the count grows
    ASSERT_TRUE(PumpEventsUntil([&] { return log.lastInQue == 4; }));
    // Unread bytes do not keep raising the event.
    EXPECT_LE(log.rxChars - afterFirst, 2);
}

INSTANTIATE_TEST_SUITE_P(Sync, TtyRxEvent,
                         ::testing::Values(int(esOnPortOpen | esOnPortClose),
                                           int(esOnPortOpen | esOnPortClose | esOnData)));

class TtyReconnect : public TtyPort, public ::testing::WithParamInterface<int>
{
};

// The peer hangs up: OnClose; a new device behind the same COM number (the symlink now
// points at a new pty) is opened again by the reopening thread, with OnOpen.
TEST_P(TtyReconnect, HangUpClosesThePortAndANewPeerIsReopened)
{
    const TCPEventSynchronize sync(GetParam());
    constexpr int kInterval = 200;
    port.SetEventSynchronize(sync);
    port.SetAutoReconnect(true);
    port.SetAutoReconnectInt(kInterval);
    port.Open();
    ASSERT_TRUE(port.Connected());

    peer->HangUp();
    ASSERT_TRUE(PumpEventsUntil([&] { return log.closes == 1; }));
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(bool(log.closeInMain), sync.testFlag(esOnPortClose));
    EXPECT_EQ(port.Write(QByteArray("lost")), 0);

    auto second = std::make_unique<PtyPeer>();
    link.PointAt(second->SlavePath());
    const auto pointed = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpEventsUntil([&] { return log.opens == 2; }));
    const auto took = std::chrono::steady_clock::now() - pointed;
    EXPECT_LT(took, std::chrono::milliseconds(kInterval + 1000)) << "next attempt after the interval";
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(bool(log.openInMain), sync.testFlag(esOnPortOpen));
    EXPECT_EQ(log.errors, 0) << "reopening failures are not raised without AutoRecEventOn";

    EXPECT_EQ(port.Write(QByteArray("back")), 4);
    EXPECT_EQ(second->Receive(4), "back");
    port.Close();
    EXPECT_EQ(log.closes, 2);
}

INSTANTIATE_TEST_SUITE_P(Sync, TtyReconnect,
                         ::testing::Values(int(esOnPortOpen | esOnPortClose), 0));

TEST_F(TtyPort, FailedOpenKeepsTryingAndReportsOnlyWhenAsked)
{
    for (const bool recEvents : {false, true}) {
        SCOPED_TRACE(recEvents);
        EventLog l;
        TComPort p;
        LogEvents(p, l);
        TempLink nowhere;
        MapCom7To(nowhere.Path()); // a symlink that does not exist yet
        p.SetPortData(QStringLiteral("COM;7"));
        p.SetAutoReconnectInt(30);
        p.SetAutoRecEventOn(recEvents);
        p.Open();
        EXPECT_FALSE(p.Connected());
        EXPECT_EQ(l.errors, 1);
        if (recEvents) {
            EXPECT_TRUE(PumpEventsUntil([&] { return l.errors >= 3; })) << "each failed attempt is reported";
        } else {
            PumpEventsUntil([] { return false; }, 150ms); // several attempts fail meanwhile
        }

        PtyPeer device;
        nowhere.PointAt(device.SlavePath());
        ASSERT_TRUE(PumpEventsUntil([&] { return l.opens == 1; }));
        EXPECT_TRUE(p.Connected());
        if (!recEvents) {
            EXPECT_EQ(l.errors, 1);
        }
        p.Close();
    }
}

TEST_F(TtyPort, MissingDeviceAndUnmappedNumberNameWhatWasTried)
{
    TempLink nowhere;
    MapCom7To(nowhere.Path());
    port.Open();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.LastErrTekst(), "Port COM7 is unavailable");
    EXPECT_TRUE(port.LastErrorDetail().contains(nowhere.Path())) << port.LastErrorDetail().toStdString();
    EXPECT_EQ(log.lastError, cpNiedostErr);

    port.SetPortData(QStringLiteral("XYZ")); // a COM port with number 0: nothing behind it
    port.Open();
    EXPECT_EQ(port.LastErrTekst(), "Port COM0 is unavailable");
    EXPECT_TRUE(port.LastErrorDetail().contains(QStringLiteral("COM0")));
    EXPECT_EQ(log.errors, 2);
}

TEST_F(TtyPort, ErrorMessageBoxFollowsErrMessageOnAndTheHandler)
{
    QStringList shown;
    const AtScopeExit unhook([] { WindowHooks::Install({}); });
    WindowHooks hooks;
    hooks.ErrorMessageBox = [&](const QString& text) { shown << text; };
    WindowHooks::Install(hooks);
    TempLink nowhere;
    MapCom7To(nowhere.Path());

    bool showAsked = true;
    port.SetComPortError([&](TComPort*, TCPError, const QString&, bool& show) { showAsked = show; });
    port.Open();
    EXPECT_FALSE(showAsked) << "WyswietlMsg starts as ErrMessageOn";
    EXPECT_TRUE(shown.isEmpty());

    port.SetErrMessageOn(true);
    port.Open();
    EXPECT_TRUE(showAsked);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Port COM7 is unavailable")));
    EXPECT_TRUE(shown[0].contains(nowhere.Path()));

    port.SetComPortError([](TComPort*, TCPError, const QString&, bool& show) { show = false; });
    port.Open();
    EXPECT_EQ(shown.size(), 1) << "the handler declined the message box";
}

// Lifts the privilege that ignores file permissions, for the calling thread only.
class WithoutFilePrivilege
{
public:
    WithoutFilePrivilege()
    {
        if (::geteuid() == 0)
            FOld = ::setfsuid(65534);
    }
    ~WithoutFilePrivilege()
    {
        if (::geteuid() == 0)
            ::setfsuid(FOld);
    }

private:
    int FOld = 0;
};

TEST_F(TtyPort, PermissionDeniedNamesTheDeviceAndTheDialoutGroup)
{
    const QByteArray slave = QFile::encodeName(peer->SlavePath());
    MapCom7To(peer->SlavePath());
    ASSERT_EQ(::chmod(slave.constData(), 0), 0);
    bool provoked = false;
    {
        WithoutFilePrivilege unprivileged;
        const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        provoked = fd < 0 && errno == EACCES;
        if (fd >= 0)
            ::close(fd);
        if (provoked)
            port.Open();
    }
    ::chmod(slave.constData(), 0620);
    if (!provoked)
        GTEST_SKIP() << "permissions cannot be enforced for this user here";
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.LastErrTekst(), "Port COM7 is unavailable");
    const QString detail = port.LastErrorDetail();
    EXPECT_TRUE(detail.contains(peer->SlavePath())) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QStringLiteral("dialout"))) << detail.toStdString();
}

class TtyIoFailure : public TtyPort, public ::testing::WithParamInterface<bool>
{
};

// A write or read that fails on a tty reports the error and closes the port. The event
// thread is held in a handler meanwhile, so that it does not notice the hang-up first.
TEST_P(TtyIoFailure, FailedTransferReportsAndClosesThePort)
{
    const bool writing = GetParam();
    port.SetEventSynchronize({});
    std::atomic<bool> entered{false};
    const AtScopeExit unhook([&] { port.SetOnRxChar({}); });
    port.SetOnRxChar([&](TComPort* p, int32_t) {
        if (entered.exchange(true))
            return;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (p->Connected() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    });
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_TRUE(peer->Send("x"));
    ASSERT_TRUE(PumpEventsUntil([&] { return entered.load(); }));
    peer->HangUp();

    char buf[8];
    if (writing) {
        EXPECT_EQ(port.Write(QByteArray("abc")), 0);
        EXPECT_EQ(port.LastErrTekst(), "Port COM7: write error");
        EXPECT_EQ(log.lastError, cpZapisErr);
    } else {
        // The byte that woke the event thread may still come first.
        int32_t n = port.Read(buf, sizeof buf);
        if (n > 0)
            n = port.Read(buf, sizeof buf);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(port.LastErrTekst(), "Port COM7: read error");
        EXPECT_EQ(log.lastError, cpOdczytErr);
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(log.closes, 1);
    EXPECT_TRUE(log.closeInMain);
}

INSTANTIATE_TEST_SUITE_P(Transfers, TtyIoFailure, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Write" : "Read"; });

struct LineTimeCase
{
    const char* name;
    uint8_t dataBits;
    TParity parity;
    TStopBits stopBits;
    double bitsPerByte; // start, data, parity, stop
};

class TtyWriteLineTime : public TtyPort, public ::testing::WithParamInterface<LineTimeCase>
{
};

// A pty takes the bytes at once; the write still lasts as long as they need on the line
// at the port's speed and framing, as on a UART.
TEST_P(TtyWriteLineTime, WriteLastsTheBytesTimeOnTheLine)
{
    const LineTimeCase& c = GetParam();
    constexpr uint32_t kBaud = 4800;
    constexpr int kBytes = 48;
    port.SetBaudRate(kBaud);
    port.SetDataBits(c.dataBits);
    port.SetParity(c.parity);
    port.SetStopBits(c.stopBits);
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    const auto lineTime = std::chrono::microseconds(int64_t(kBytes * c.bitsPerByte * 1e6 / kBaud));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Write(QByteArray(kBytes, 'U')), kBytes);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, lineTime);
    EXPECT_LT(took, lineTime + Slack(1s));
    EXPECT_EQ(peer->Receive(kBytes).size(), kBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, TtyWriteLineTime,
    ::testing::Values(LineTimeCase{"8N1", 8, prNone, sbOneStopBit, 10},
                      LineTimeCase{"8E2", 8, prEven, sbTwoStopBits, 12},
                      LineTimeCase{"7O1", 7, prOdd, sbOneStopBit, 10},
                      LineTimeCase{"5N1_5", 5, prNone, sbOne5StopBits, 7.5}),
    [](const auto& p) { return p.param.name; });

// The device stops taking bytes (its reader stopped, flow control held): the write fails
// after a second without progress, the port closes and is reopened.
TEST_F(TtyPort, WriteThatMakesNoProgressFailsClosesAndReopens)
{
    port.SetAutoReconnect(true);
    port.SetAutoReconnectInt(100);
    port.Open();
    ASSERT_TRUE(port.Connected());
    const QByteArray big(256 * 1024, 'x'); // far more than the pty holds
    const auto began = std::chrono::steady_clock::now();
    const int32_t written = port.Write(big);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GT(written, 0);
    EXPECT_LT(written, big.size());
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 5000ms);
    EXPECT_EQ(port.LastErrTekst(), "Port COM7: write error");
    EXPECT_TRUE(port.LastErrorDetail().contains(link.Path()))
        << port.LastErrorDetail().toStdString();
    EXPECT_EQ(log.lastError, cpZapisErr);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(log.closes, 1);
    // The device is still there: it is opened again.
    ASSERT_TRUE(PumpEventsUntil([&] { return log.opens == 2; }));
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.Write(QByteArray("ok")), 2);
}

TEST_F(TtyPort, ReceiveHandlerHookedLaterHearsBytesThatAlreadyWait)
{
    // Without a receive handler the event thread does not listen for bytes; hooking one
    // once bytes wait must still report them, and a hang-up is seen with no handler hooked.
    port.SetOnRxChar({}); // the fixture's logger listens otherwise
    port.SetEventSynchronize({});
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_TRUE(peer->Send("early"));
    ASSERT_TRUE(PumpEventsUntil([&] { return port.InQue() == 5; }));
    std::atomic<int32_t> heard{0};
    const AtScopeExit unhook([&] { port.SetOnRxChar({}); });
    port.SetOnRxChar([&](TComPort*, int32_t inQue) { heard = inQue; });
    ASSERT_TRUE(PumpEventsUntil([&] { return heard.load() == 5; }));
    port.SetOnRxChar({});
    peer->HangUp();
    ASSERT_TRUE(PumpEventsUntil([&] { return !port.Connected(); }));
}

TEST_F(TtyPort, HandlerInTheEventThreadMayCloseThePort)
{
    // OnRxChar runs in the event thread, OnClose is for the main thread.
    port.SetOnRxChar([](TComPort* p, int32_t) { p->Close(); });
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_TRUE(peer->Send("bye"));
    ASSERT_TRUE(PumpEventsUntil([&] { return log.closes == 1; }));
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(log.closeInMain);

    port.SetOnRxChar({});
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    ASSERT_TRUE(peer->Send("again"));
    EXPECT_EQ(ReadAll(5), "again");
}

TEST_F(TtyPort, UnhookingAHandlerThatHandsOverToTheMainThreadDoesNotDeadlock)
{
    // OnRxChar runs in the event thread and hands a call to the main thread while the main
    // thread unhooks it: the unhooking waits for the call and serves the hand-over meanwhile.
    port.SetEventSynchronize({});
    std::atomic<bool> inside{false};
    std::atomic<bool> handedOver{false};
    std::atomic<bool> finished{false};
    port.SetOnRxChar([&](TComPort*, int32_t) {
        if (inside.exchange(true))
            return;
        std::this_thread::sleep_for(20ms);
        handedOver = threads::ForceMainThread([] {});
        finished = true;
    });
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_TRUE(peer->Send("x"));
    const auto deadline = std::chrono::steady_clock::now() + Slack(5s);
    while (!inside && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inside);
    port.SetOnRxChar({});
    EXPECT_TRUE(finished) << "the handler was still running when it was unhooked";
    EXPECT_TRUE(handedOver);
}

TEST_F(TtyPort, DestroyingThePortWhileAHandlerWaitsForTheMainThread)
{
    EventLog l;
    auto owned = std::make_unique<TComPort>();
    LogEvents(*owned, l);
    owned->SetAutoReconnect(false);
    owned->SetPortData(QStringLiteral("COM;7"));
    owned->SetOnRxChar([](TComPort* p, int32_t) { p->Close(); }); // OnClose waits for main
    owned->Open();
    ASSERT_TRUE(owned->Connected());
    ASSERT_TRUE(peer->Send("x"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (owned->Connected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(owned->Connected());
    const auto start = std::chrono::steady_clock::now();
    owned.reset(); // the main loop never ran: the waiting handler is let go
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(l.closes, 0);
}

TEST_F(TtyPort, DestroyingThePortWithdrawsAPendingMainThreadCall)
{
    EventLog l;
    auto owned = std::make_unique<TComPort>();
    LogEvents(*owned, l);
    owned->SetPortData(QStringLiteral("COM;7"));
    owned->Open();
    ASSERT_TRUE(owned->Connected());
    peer->HangUp();
    // Without running the main loop, OnClose (for the main thread) stays pending.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (owned->Connected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(owned->Connected());
    const auto start = std::chrono::steady_clock::now();
    owned.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    PumpEventsUntil([] { return false; }, 20ms); // the withdrawn call is skipped by the main loop
    EXPECT_EQ(l.closes, 0);
    EXPECT_EQ(l.opens, 1);
}

TEST_F(TtyPort, DestroyingThePortStopsReopening)
{
    auto owned = std::make_unique<TComPort>();
    TempLink nowhere;
    MapCom7To(nowhere.Path());
    owned->SetPortData(QStringLiteral("COM;7"));
    owned->SetAutoReconnectInt(10);
    owned->Open();
    ASSERT_FALSE(owned->Connected());
    PumpEventsUntil([] { return false; }, 50ms); // several attempts
    const auto start = std::chrono::steady_clock::now();
    owned.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

} // namespace
} // namespace klv05::serial
