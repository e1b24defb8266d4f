#include "serial/Comms.h"
#include "serial/D2XXUnit_qv.h"
#include "serial/port_list.h"
#include "serial/port_map.h"

#include "fake_converters.h"
#include "serial_test_support.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace klv05::serial {
namespace {

using namespace test;
using klv05::test::FakeConverters;

// COM250 and COM251 stand for two ptys (mapped in reverse order), and the stand-in library
// holds the converters A1B2 "Cable" and C3D4 "Other". The machine's own ports may come in
// between; the test looks only at its own.
class ListPortsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set for each test, because the last one switches to libraries that do not work.
        d2xx::UseLibrary(QStringLiteral(KLV05_FAKE_FTD2XX));
        fake.Reset();
        Plug("A1B2", "Cable");
        Plug("C3D4", "Other");
        savedOverrides = TComPortMap::Global().Overrides();
        // 251 is written first, so ascending numbers in the list cannot come from the order of the
        // overrides.
        TComPortMap::Global().SetOverrides(
            QStringLiteral("251=%1,250=%2").arg(second.SlavePath(), first.SlavePath()));
    }
    void TearDown() override
    {
        // The port may hold a converter open, so it is closed before the converters and their
        // wires go.
        port.Close();
        fake.Reset();
        for (int fd : wires)
            ::close(fd);
        TComPortMap::Global().SetOverrides(savedOverrides);
        d2xx::UseLibrary(QStringLiteral(KLV05_FAKE_FTD2XX));
    }

    // Each converter gets one end of a socket pair as its line; the other end is kept in wires
    // until TearDown closes it. A failed ASSERT here leaves only Plug, not SetUp.
    void Plug(const char* serial, const char* description)
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ASSERT_EQ(fake.Plug(serial, description, fds[1], 0), 0);
        wires.push_back(fds[0]);
    }

    // Keeps the list's order, so the caller can check the order of the converters by index.
    static std::vector<PortEntry> Only(const std::vector<PortEntry>& list, TTypPortu typ)
    {
        std::vector<PortEntry> kept;
        std::copy_if(list.begin(), list.end(), std::back_inserter(kept),
                     [typ](const PortEntry& p) { return p.Typ == typ; });
        return kept;
    }
    // Points into the given list, so the list must outlive the result; null when the number is not
    // there.
    static const PortEntry* Com(const std::vector<PortEntry>& list, int number)
    {
        const auto it = std::find_if(list.begin(), list.end(),
                                     [number](const PortEntry& p) { return p.Typ == tpCOM && p.Numer == number; });
        return it != list.end() ? &*it : nullptr;
    }

    FakeConverters& fake = FakeConverters::Get();
    std::vector<int> wires;
    PtyPeer first, second;
    QString savedOverrides;
    TComPort port;
};

TEST_F(ListPortsTest, ComPortsByNumberThenConvertersInTheLibrarysOrderWithTheOpenOneBusy)
{
    port.SetAutoReconnect(false);
    port.SetPortData(QStringLiteral("USB;C3D4;Other"));
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();

    const std::vector<PortEntry> list = ListPorts();
    const PortEntry* com250 = Com(list, 250);
    const PortEntry* com251 = Com(list, 251);
    ASSERT_NE(com250, nullptr);
    ASSERT_NE(com251, nullptr);
    EXPECT_EQ(com250->Path, first.SlavePath());
    EXPECT_EQ(com251->Path, second.SlavePath());
    // Adjacent in the vector: no number fits between 250 and 251, and neither is listed twice.
    EXPECT_EQ(com250 + 1, com251);

    // Every COM entry before the first converter, COM numbers ascending.
    const auto firstUsb = std::find_if(list.begin(), list.end(), [](const PortEntry& p) { return p.Typ == tpUSB; });
    // Without a converter in the list, the all_of check below would hold for an empty range.
    ASSERT_NE(firstUsb, list.end());
    EXPECT_TRUE(std::all_of(firstUsb, list.end(), [](const PortEntry& p) { return p.Typ == tpUSB; }));
    EXPECT_TRUE(std::is_sorted(list.begin(), firstUsb,
                               [](const PortEntry& a, const PortEntry& b) { return a.Numer < b.Numer; }));

    const std::vector<PortEntry> usb = Only(list, tpUSB);
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(usb[0].SerialNumber, QStringLiteral("A1B2"));
    EXPECT_EQ(usb[0].Description, QStringLiteral("Cable"));
    EXPECT_FALSE(usb[0].Busy);
    EXPECT_EQ(usb[1].SerialNumber, QStringLiteral("C3D4"));
    EXPECT_EQ(usb[1].Description, QStringLiteral("Other"));
    // C3D4 is the one this test's own port has open, while A1B2 above is free.
    EXPECT_TRUE(usb[1].Busy);
    EXPECT_EQ(usb[1].DeviceType, 5u); // what the stand-in reports for every converter

    EXPECT_EQ(ConverterLibraryVersion(), 0x00010203u);
}

TEST_F(ListPortsTest, EachKindOnlyWhenAskedFor)
{
    struct Case
    {
        TDostTypyPortu kinds;
        bool com;
        bool usb;
    };
    // Only COM250 and the two converters are looked for, as the machine may add COM ports of its
    // own.
    const Case cases[] = {
        {dost_typy::tpCOM, true, false},
        {dost_typy::tpUSB, false, true},
        {dost_typy::tpCOM | dost_typy::tpUSB | dost_typy::tpNULL, true, true},
        {dost_typy::tpNULL, false, false}, // the null port is no port of the system
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kinds));
        const std::vector<PortEntry> list = ListPorts(c.kinds);
        EXPECT_EQ(Com(list, 250) != nullptr, c.com);
        EXPECT_EQ(Only(list, tpUSB).size(), c.usb ? 2u : 0u);
        // No entry of a third kind: with tpNULL alone both counts are 0, so the list must be
        // empty.
        EXPECT_EQ(list.size(), Only(list, tpCOM).size() + Only(list, tpUSB).size());
    }
}

TEST_F(ListPortsTest, WithoutAWorkingConverterLibraryOnlyComPorts)
{
    // Missing, and loaded but without the converter functions.
    for (const char* library : {"/nonexistent/libftd2xx.so", "libm.so.6"}) {
        SCOPED_TRACE(library);
        d2xx::UseLibrary(QString::fromLatin1(library));
        const std::vector<PortEntry> list = ListPorts();
        // A library that fails must not cost the COM ports; the converters are just left out, and
        // the version is nullopt instead of a number.
        EXPECT_NE(Com(list, 250), nullptr);
        EXPECT_TRUE(Only(list, tpUSB).empty());
        EXPECT_EQ(ConverterLibraryVersion(), std::nullopt);
    }
}

} // namespace
} // namespace klv05::serial
