// CTS and DSR on a tty. A pty has no modem lines, so this program gives one: its own
// ioctl() answers the line requests for that pty's device from a state the test sets, and
// passes everything else on. It is a program of its own, so that no other test runs with it.

#include "serial/Comms.h"
#include "serial/port_map.h"

#include "serial_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <thread>

namespace {

std::atomic<dev_t> gLinesDevice{0}; // 0: no device has fake lines
std::atomic<int> gLines{0};         // TIOCM_* bits

bool HasFakeLines(int fd)
{
    const dev_t device = gLinesDevice.load();
    struct stat st{};
    return device != 0 && ::fstat(fd, &st) == 0 && st.st_rdev == device;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if ((request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC) && HasFakeLines(fd)) {
        if (request == TIOCMGET)
            *static_cast<int*>(arg) = gLines.load();
        return 0; // the outputs are not looked at
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, arg);
}

namespace klv05::serial {
namespace {

using namespace test;

class TtyModemLines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        struct stat st{};
        ASSERT_EQ(::stat(QFile::encodeName(peer.SlavePath()).constData(), &st), 0);
        gLines = 0;
        gLinesDevice = st.st_rdev;
        TComPortMap::Global().SetOverrides(QStringLiteral("7=%1").arg(peer.SlavePath()));
        port.SetPortData(QStringLiteral("COM;7"));
        port.SetAutoReconnect(false);
        LogEvents(port, log);
    }
    void TearDown() override
    {
        port.Close();
        gLinesDevice = 0;
        TComPortMap::Global().SetOverrides({});
    }

    PtyPeer peer;
    EventLog log;
    TComPort port;
};

// A receive handler is hooked and bytes keep coming, each well within the event thread's
// 50 ms slice: line changes are still announced, at most about a slice late.
TEST_F(TtyModemLines, LineChangesAreSeenWhileBytesKeepArriving)
{
    port.SetEventSynchronize({});
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    EXPECT_FALSE(port.LiniaCTS());

    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            peer.Send("x");
            std::this_thread::sleep_for(10ms);
        }
    });
    const AtScopeExit stop([&] {
        feeding = false;
        feeder.join();
    });
    ASSERT_TRUE(WaitUntil([&] { return log.rxChars >= 5; }));

    struct Step
    {
        int lines;
        int cts, dsr; // events so far
        bool ctsOn, dsrOn;
    };
    const Step steps[] = {
        {TIOCM_CTS, 1, 0, true, false},
        {TIOCM_CTS | TIOCM_DSR, 1, 1, true, true},
        {0, 2, 2, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.lines);
        gLines = s.lines;
        ASSERT_TRUE(WaitUntil([&] { return log.cts == s.cts && log.dsr == s.dsr; }, 1000ms))
            << "cts events " << log.cts << ", dsr events " << log.dsr;
        EXPECT_EQ(log.lastCts, s.ctsOn);
        EXPECT_EQ(log.lastDsr, s.dsrOn);
        EXPECT_EQ(port.LiniaCTS(), s.ctsOn);
        EXPECT_EQ(port.LiniaDSR(), s.dsrOn);
    }
}

} // namespace
} // namespace klv05::serial
