/*
 * Checks the conversions of Tpf_ComPort_Konfig: to text and back, and to a TComPort and back.
 * Sample gives settings that differ from the defaults in each of the eight fields, so a field that
 * is lost or left alone shows up when ExpectSame compares them one by one. The tests start from
 * Sample, then export or import and look at what changed.
 */
#include "serial/Comms.h"
#include "serial/line_settings.h"

#include "qt_print.h"

#include <gtest/gtest.h>

namespace klv05::serial {
namespace {

Tpf_ComPort_Konfig Sample()
{
    Tpf_ComPort_Konfig k;
    k.BaudRate = 250000;
    k.PortData = QStringLiteral("USB;A1B2;Kabel żółty");
    k.Parity = prSpace;
    k.StopBits = sbTwoStopBits;
    k.FlowControl = fcXonXoff;
    k.DataBits = 7;
    k.EnableDTR = true;
    k.UserBaudRates = QStringLiteral("250000,500000");
    return k;
}

void ExpectSame(const Tpf_ComPort_Konfig& a, const Tpf_ComPort_Konfig& b)
{
    EXPECT_EQ(a.BaudRate, b.BaudRate);
    EXPECT_EQ(a.PortData, b.PortData);
    EXPECT_EQ(a.Parity, b.Parity);
    EXPECT_EQ(a.StopBits, b.StopBits);
    EXPECT_EQ(a.FlowControl, b.FlowControl);
    EXPECT_EQ(a.DataBits, b.DataBits);
    EXPECT_EQ(a.EnableDTR, b.EnableDTR);
    EXPECT_EQ(a.UserBaudRates, b.UserBaudRates);
}

TEST(ComPortKonfig, TextFormInFieldOrderAndBack)
{
    const Tpf_ComPort_Konfig k = Sample();
    const QString text = k.Eksportuj();
    // Order: port data, speed, data bits, stop bits, parity, flow control, DTR, user speeds. The
    // enums go out as ordinals, so prSpace gives 4 and sbTwoStopBits gives 2.
    EXPECT_EQ(text, "USB;A1B2;Kabel żółty|250000|7|2|4|2|1|250000,500000");
    Tpf_ComPort_Konfig back;
    ASSERT_TRUE(back.Importuj(text));
    ExpectSame(back, k);

    back.Clear();
    ExpectSame(back, Tpf_ComPort_Konfig{});
    EXPECT_EQ(back.Eksportuj(), "COM;1|115200|8|0|0|0|0|");
}

TEST(ComPortKonfig, OnlyEightFieldsAreTaken)
{
    // Seven fields, then nine. The leading ones are readable, so ExpectSame would catch an import
    // that stored some before refusing.
    for (const char* text : {"COM;2|9600|8|0|0|0|0", "COM;2|9600|8|0|0|0|0|1200|x", ""}) {
        Tpf_ComPort_Konfig k = Sample();
        EXPECT_FALSE(k.Importuj(QString::fromLatin1(text))) << text;
        ExpectSame(k, Sample());
    }
}

TEST(ComPortKonfig, UnreadableNumbersKeepTheCurrentValue)
{
    Tpf_ComPort_Konfig k = Sample();
    // Eight fields, so the import succeeds although most are unusable. The last one is text: empty
    // is a value and clears the list.
    ASSERT_TRUE(k.Importuj(QStringLiteral("COM;3|fast|x|9|-1|7|5|")));
    EXPECT_EQ(k.PortData, "COM;3");
    EXPECT_EQ(k.BaudRate, 250000u);
    EXPECT_EQ(k.DataBits, 7);
    EXPECT_EQ(k.StopBits, sbTwoStopBits) << "9 is no stop-bit ordinal";
    EXPECT_EQ(k.Parity, prSpace);
    EXPECT_EQ(k.FlowControl, fcXonXoff);
    EXPECT_TRUE(k.EnableDTR) << "any non-zero number";
    EXPECT_TRUE(k.UserBaudRates.isEmpty());

    ASSERT_TRUE(k.Importuj(QStringLiteral("COM;3|9600|8|1|3|1|0|")));
    EXPECT_EQ(k.BaudRate, 9600u);
    EXPECT_EQ(k.StopBits, sbOne5StopBits);
    EXPECT_EQ(k.Parity, prMark);
    EXPECT_EQ(k.FlowControl, fcRtsCts);
    EXPECT_FALSE(k.EnableDTR);
    ASSERT_TRUE(k.Importuj(QStringLiteral("COM;3|9600|8|1|3|1|dtr|")));
    EXPECT_FALSE(k.EnableDTR) << "unreadable: unchanged";
}

TEST(ComPortKonfig, ExportToAPortHonoursTheMask)
{
    TComPort port;
    port.SetBaudRateStrict(true); // speeds go through the port's setter
    Tpf_ComPort_Konfig k = Sample();
    k.DataBits = 3;              // and data bits through its setter
    // Of 250000 and 3 the port makes 110 and 5. Parity, stop bits, flow control and DTR are
    // outside the mask and stay at the port's defaults.
    k.Eksportuj(port, oSzybkosc | oBityDanych);
    EXPECT_EQ(port.BaudRate(), 110u);
    EXPECT_EQ(port.DataBits(), 5);
    EXPECT_EQ(port.PortData(), "COM;1");
    EXPECT_EQ(port.Parity(), prNone);
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.FlowControl(), fcNone);
    EXPECT_FALSE(port.EnableDTR());
    EXPECT_EQ(port.UserBaudRates(), "250000,500000") << "always exported";

    k.Eksportuj(port, TDostepneOpcje(kAllOptions));
    Tpf_ComPort_Konfig back;
    back.Importuj(port);
    // The port kept its own values for these two, so the expected settings must follow it.
    k.DataBits = 5;
    k.BaudRate = 110;
    ExpectSame(back, k);
}

} // namespace
} // namespace klv05::serial
