/*
 * Checks the functions that turn detected ports into the list offered to the user, and those that
 * keep the list of speeds. BuildPortList filters, orders and marks the entries; FindPort, PortRows
 * and RowEntry then work with indexes into its result, so its order matters to all of them.
 * Everything runs on hand-made values, without a window or a device.
 */
#include "ui/port_list.h"

#include <gtest/gtest.h>

namespace klv05::ui {
namespace {

using namespace serial;

// Typ is left at its default, and the list is expected to report such entries as tpCOM.
PortEntry Com(int n, const char* path, TCPPortTyp typ)
{
    PortEntry p;
    p.Numer = n;
    p.Path = QString::fromLatin1(path);
    p.ComTyp = typ;
    return p;
}

PortEntry Usb(const char* serial, const char* description, bool busy = false, uint32_t type = 5)
{
    PortEntry p;
    p.Typ = tpUSB;
    p.SerialNumber = QString::fromLatin1(serial);
    p.Description = QString::fromLatin1(description);
    p.Busy = busy;
    p.DeviceType = type;
    return p;
}

const TDostTypyPortu kAll = dost_typy::tpCOM | dost_typy::tpUSB | dost_typy::tpNULL;

TEST(PortList, NullThenComByNumberThenConvertersEachWhenAllowed)
{
    // The converter first: each kind takes its own places whatever the order given.
    const std::vector<PortEntry> ports = {Usb("A1B2", "Cable", true, 12), Com(9, "/dev/ttyUSB0", ptUSB),
                                          Com(0, "/dev/x", ptInny), Com(2, "/dev/ttyS1", ptSerial),
                                          Com(300, "/dev/y", ptInny)};
    // Five entries go in and two COM numbers drop out. The NULL port comes from the mask and not
    // from the input, so the size is 1 + 2 + 1 = 4.
    const TComPortsInfo all = BuildPortList(kAll, ports);
    ASSERT_EQ(all.size(), 4u); // numbers 0 and 300 are no COM ports here
    EXPECT_EQ(all[0].Typ, tpNULL);
    EXPECT_EQ(all[1].Numer, 2);
    EXPECT_EQ(all[1].ComNazwaReg, QStringLiteral("/dev/ttyS1"));
    EXPECT_EQ(all[2].Numer, 9);
    EXPECT_EQ(all[3].Typ, tpUSB);
    EXPECT_EQ(all[3].Numer, 0);
    EXPECT_TRUE(all[3].USZajety);
    EXPECT_EQ(all[3].USDevType, udtUnknown); // type 12 is none of ours

    // Without tpNULL in the mask there is no leading NULL entry, so index 0 is already the first
    // COM port.
    const TComPortsInfo comOnly = BuildPortList(dost_typy::tpCOM, ports);
    ASSERT_EQ(comOnly.size(), 2u);
    EXPECT_EQ(comOnly[0].Typ, tpCOM);
    const TComPortsInfo usbOnly = BuildPortList(dost_typy::tpUSB, ports);
    ASSERT_EQ(usbOnly.size(), 1u);
    EXPECT_EQ(usbOnly[0].USSerNr, QStringLiteral("A1B2"));
}

// Channels belong together when serial number and description end in the same letter and another
// entry shares what is left. "FT12AB34A" and "FT12AB34B" both reduce to "FT12AB34" and get the
// numbers 0 and 1. "FT99A" has no partner, and "FT77C" is described with a D. Index 0 is the NULL
// port, so the converters start at 1.
TEST(PortList, ChannelsOfAMultiChannelConverterAreMarked)
{
    const TComPortsInfo list = BuildPortList(
        kAll,
        {Usb("FT12AB34A", "Dual RS485 A"), Usb("FT12AB34B", "Dual RS485 B"), Usb("FT99A", "Single A"),
         Usb("FT77C", "Other D"), Usb("X1", "Plain")});
    ASSERT_EQ(list.size(), 6u);
    for (int i : {1, 2}) {
        EXPECT_TRUE(list[i].US_MultiConverter) << i;
        EXPECT_EQ(list[i].US_MultiIle, 2);
        EXPECT_EQ(list[i].US_MultiNazwa, QStringLiteral("Dual RS485"));
        EXPECT_EQ(list[i].US_MultiSerial, QStringLiteral("FT12AB34"));
    }
    EXPECT_EQ(list[1].US_MultiNr, 0);
    EXPECT_EQ(list[2].US_MultiNr, 1);
    // A lone channel letter, a letter that does not match, no letter: single converters.
    for (int i : {3, 4, 5}) {
        EXPECT_FALSE(list[i].US_MultiConverter) << i;
        EXPECT_EQ(list[i].US_MultiIle, 0);
        EXPECT_TRUE(list[i].US_MultiSerial.isEmpty());
    }
}

TEST(PortList, ThePortBeingEditedIsFoundByKindAndItsKey)
{
    const TComPortsInfo list = BuildPortList(kAll, {Com(3, "/dev/ttyS2", ptSerial), Usb("A1B2", "Cable")});
    struct Case
    {
        const char* portData;
        int index;
    };
    // COM ports are matched by number and converters by serial number alone. "usb;A1B2;Other name"
    // is found despite the lower case and the different name, while "USB;ZZ;Cable" is not,
    // although the name fits. No match gives -1.
    const Case cases[] = {{"NULL;", 0}, {"COM;3", 1}, {"COM;7", -1}, {"usb;A1B2;Other name", 2}, {"USB;ZZ;Cable", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(FindPort(list, TPortDescriptor::Parse(QString::fromLatin1(c.portData))), c.index) << c.portData;

    // A row is a mark followed by an index into the list, and ";" in place of ":" marks the port
    // being edited.
    EXPECT_EQ(PortRows(list, TPortDescriptor::Parse(QStringLiteral("COM;3"))),
              (QStringList{QStringLiteral(":0"), QStringLiteral(";1"), QStringLiteral(":2")}));
    // A current port that is not in the list gets a row of its own in front, with its name where
    // the index would be. RowEntry answers -1 for it, so callers must check before indexing.
    EXPECT_EQ(PortRows(list, TPortDescriptor::Parse(QStringLiteral("COM;7"))),
              (QStringList{QStringLiteral(";COM7"), QStringLiteral(":0"), QStringLiteral(":1"), QStringLiteral(":2")}));
    EXPECT_EQ(RowEntry(QStringLiteral(";COM7")), -1);
    EXPECT_EQ(RowEntry(QStringLiteral(":2")), 2);
    EXPECT_EQ(PortDataOf(list[2]), QStringLiteral("USB;A1B2;Cable"));
}

TEST(PortList, NamesAndIcons)
{
    TComPortInfo com;
    com.Typ = tpCOM;
    com.Numer = 4;
    com.ComNazwaReg = QStringLiteral("/dev/rfcomm0");
    EXPECT_EQ(PortName(com, false), QStringLiteral("COM4"));
    EXPECT_EQ(PortName(com, true), QStringLiteral("COM4 [/dev/rfcomm0]"));
    TComPortInfo usb;
    usb.Typ = tpUSB;
    usb.USNazwa = QStringLiteral("Cable");
    usb.USSerNr = QStringLiteral("A1B2");
    EXPECT_EQ(PortName(usb, true), QStringLiteral("USB (Cable) [A1B2]"));
    TComPortInfo null;
    null.Typ = tpNULL;
    EXPECT_EQ(PortName(null, true), QStringLiteral("NULL"));

    // Virtual COM ports share the USB icon, and ptInny has none. Only the converter is checked for
    // a separate busy icon.
    const std::pair<TCPPortTyp, PortIcon> comIcons[] = {{ptBT, iconBluetooth}, {ptModem, iconModem},
                                                        {ptSerial, iconSerial}, {ptUSB, iconUsb},
                                                        {ptVCOM, iconUsb},      {ptInny, iconNone}};
    for (auto [typ, icon] : comIcons) {
        com.ComTyp = typ;
        EXPECT_EQ(PortIconOf(com), icon) << typ;
    }
    EXPECT_EQ(PortIconOf(null), iconNull);
    EXPECT_EQ(PortIconOf(usb), iconUsb);
    usb.USZajety = true;
    EXPECT_EQ(PortIconOf(usb), iconUsbBusy);
    // A converter open elsewhere is refused unless it is the port being edited.
    EXPECT_FALSE(PortSelectable(usb, TPortDescriptor::Parse(QStringLiteral("COM;1"))));
    // The busy converter stays selectable here because its serial number is the one in the edited
    // port's data.
    EXPECT_TRUE(PortSelectable(usb, TPortDescriptor::Parse(QStringLiteral("USB;A1B2;Cable"))));
}

// Each byte is printed in decimal and the last two are padded to two digits. For 0xFF021410 the
// top byte FF is dropped, 02 gives 2, 0x14 gives 20 and 0x10 gives 16, hence "2.20.16".
TEST(PortList, VersionsShowTheirThreeLowBytes)
{
    EXPECT_EQ(FormatVersion(0x00010203), QStringLiteral("1.02.03"));
    EXPECT_EQ(FormatVersion(0xFF021410), QStringLiteral("2.20.16"));
    EXPECT_EQ(FormatVersion(0), QStringLiteral("0.00.00"));
}

// AddBaudRate returns the index where the speed now stands. After 110, 9600 and 115200, the speed
// 250000 lands at 3; adding 9600 again returns 1 and the size stays 4. Inserting 31250 at 2 then
// moves 250000 to 4, so indexes kept from before an insertion may be out of date.
TEST(SpeedList, KeptSortedWithoutDuplicates)
{
    TBaudRateItems items;
    for (uint32_t v : {9600u, 110u, 115200u})
        AddBaudRate(items, {v, true, false});
    EXPECT_EQ(AddBaudRate(items, {250000, false, false}), 3);
    EXPECT_EQ(AddBaudRate(items, {9600, true, true}), 1); // there already: only marked
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[1].wybr);
    EXPECT_EQ(AddBaudRate(items, {31250, false, false}), 2);
    // Only entries added with false as their second value count as the user's own. They are the
    // ones listed here, and the ones put in angle brackets when SpeedText is asked to mark them.
    EXPECT_EQ(UserSpeedsText(items), QStringLiteral("31250,250000"));
    EXPECT_EQ(SpeedText(items[4], true), QStringLiteral("<250000 bps>"));
    EXPECT_EQ(SpeedText(items[4], false), QStringLiteral("250000 bps"));
    EXPECT_EQ(SpeedText(items[1], true), QStringLiteral("9600 bps"));
}

} // namespace
} // namespace klv05::ui
