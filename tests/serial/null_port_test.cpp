/*
 * Drives a TComPort whose port data is "NULL;", which opens with no device, to check the port's
 * general behaviour: what the calls return, how Konfiguruj closes and reopens, and in which thread
 * the open and close events are raised. LogEvents is hooked up before Open in each test, so the
 * counts in EventLog include the first open.
 */
#include "serial/Comms.h"
#include "serial/window_hooks.h"

#include "serial_test_support.h"

#include "qt_print.h"

#include <gtest/gtest.h>

namespace klv05::serial {
namespace {

using namespace test;

TEST(NullPort, AcceptsWritesAndNeverReceives)
{
    EventLog log;
    TComPort port;
    LogEvents(port, log);
    port.SetPortData(QStringLiteral("NULL;"));
    EXPECT_TRUE(port.ValidHandle()) << "always valid, open or not";
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(log.opens, 1);
    EXPECT_EQ(port.ComString(), "NULL");
    EXPECT_EQ(port.PodajTypBiezPortu(), tpNULL);

    const QByteArray ten(10, 'a');
    // Writes report all ten bytes as taken, yet OutQue stays 0 below: nothing is queued.
    EXPECT_EQ(port.Write(ten), 10);
    EXPECT_TRUE(port.WriteBuffer(ten));
    char buf[8];
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);
    EXPECT_EQ(port.InQue(), 0);
    EXPECT_EQ(port.OutQue(), 0);
    EXPECT_FALSE(port.LiniaCTS());
    EXPECT_FALSE(port.LiniaDSR());
    EXPECT_TRUE(port.UstawStanDTR(true));
    EXPECT_TRUE(port.UstawStanRTS(false));
    EXPECT_TRUE(port.UstawParametryPortu());
    EXPECT_EQ(port.USB_EEUser_Size(), 0u);
    // Starts at 1 so that the 0 expected below proves the failed read sets it.
    uint32_t got = 1;
    EXPECT_FALSE(port.USB_EEUser_Read(reinterpret_cast<uint8_t*>(buf), 4, &got));
    EXPECT_EQ(got, 0u);
    port.PurgeAll();

    port.Close();
    EXPECT_EQ(log.closes, 1);
    EXPECT_EQ(port.Write(ten), 0) << "closed";
    EXPECT_EQ(log.errors, 0);
    EXPECT_EQ(log.rxChars, 0);
}

TEST(NullPort, KonfigurujClosesShowsTheDialogAndOpensAgain)
{
    EventLog log;
    TComPort port;
    LogEvents(port, log);
    port.SetPortData(QStringLiteral("NULL;"));
    port.Open();
    bool wasOpenInDialog = true;
    // The hooks are process-wide and the dialog refers to a local. Declared after that local, this
    // guard runs before it goes out of scope.
    const AtScopeExit unhook([] { WindowHooks::Install({}); });
    WindowHooks hooks;
    hooks.SettingsDialog = [&](TComPort& p) {
        wasOpenInDialog = p.Connected();
        p.SetBaudRate(19200);
        return true;
    };
    WindowHooks::Install(hooks);
    EXPECT_TRUE(port.Konfiguruj(true));
    EXPECT_FALSE(wasOpenInDialog);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.BaudRate(), 19200u);
    EXPECT_EQ(log.closes, 1);
    // One from Open above and one from Konfiguruj after the dialog.
    EXPECT_EQ(log.opens, 2);

    hooks.SettingsDialog = [](TComPort&) { return false; };
    WindowHooks::Install(hooks);
    EXPECT_FALSE(port.Konfiguruj(false));
    EXPECT_EQ(log.closes, 1) << "without AutoCloseOpen the port stays open";
    hooks.SettingsDialog = {};
    WindowHooks::Install(hooks);
    EXPECT_FALSE(port.Konfiguruj(false)) << "no dialog: nothing confirmed";
}

TEST(NullPort, OpenFromAnotherThreadRaisesOnOpenInTheMainThread)
{
    EventLog log;
    TComPort port;
    LogEvents(port, log);
    port.SetPortData(QStringLiteral("NULL;"));
    std::thread opener([&] { port.Open(); });
    // Pump before joining: the handler runs in this thread, and a blocked join would keep its
    // event loop from delivering the event.
    ASSERT_TRUE(PumpEventsUntil([&] { return log.opens == 1; }));
    opener.join();
    EXPECT_TRUE(log.openInMain);

    // With no event synchronized, OnClose runs in the closing thread, so it is already counted
    // when join returns.
    port.SetEventSynchronize({});
    std::thread closer([&] { port.Close(); });
    closer.join(); // no hand-over: does not need the main loop
    EXPECT_EQ(log.closes, 1);
    EXPECT_FALSE(log.closeInMain);
}

} // namespace
} // namespace klv05::serial
