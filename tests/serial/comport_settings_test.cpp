/*
 * Checks the settings of TComPort on ports that are never opened. Values go in through the
 * setters, which may clamp, replace or cut them, and are read back through the getters, the
 * formatted settings line or the Qt property system. The speed rule depends on several settings
 * together, so its tests set the offered speeds before they switch the rule on. Copying with
 * AssignTo and writing by property name go through the same setters, so the rules hold there too.
 */
#include "serial/Comms.h"

#include <QMetaEnum>
#include <QMetaProperty>

#include "qt_print.h"

#include <gtest/gtest.h>

namespace klv05::serial {
namespace {

TEST(ComPortSettings, DataBitsAreClampedToFiveToEight)
{
    TComPort port;
    // Pairs of written and stored value. Too large a number becomes 8 and too small a one becomes
    // 5, so 255 gives 8 and 0 gives 5; nothing is rejected.
    const std::pair<uint8_t, uint8_t> cases[] = {{9, 8}, {255, 8}, {8, 8}, {7, 7}, {5, 5}, {4, 5}, {0, 5}};
    for (const auto& [written, stored] : cases) {
        port.SetDataBits(written);
        EXPECT_EQ(port.DataBits(), stored) << int(written);
    }
}

struct StrictCase
{
    const char* name;
    bool strict, showStd, showUser;
    const char* userRates;
    // The speed in force before the write, the speed written, and the speed the port must hold
    // afterwards.
    uint32_t current, written, stored;
};

class StrictSpeed : public ::testing::TestWithParam<StrictCase>
{
};

TEST_P(StrictSpeed, WrittenSpeedIsTakenOrReplaced)
{
    const StrictCase& c = GetParam();
    TComPort port;
    port.SetBaudRate(c.current);
    port.SetShowStdBaudRate(c.showStd);
    port.SetShowUserBaudRate(c.showUser);
    port.SetUserBaudRates(QString::fromLatin1(c.userRates));
    // Strict goes on last because switching it on checks the current speed against the offer at
    // that moment. Done earlier, it would judge c.current before the row's own lists are in place.
    port.SetBaudRateStrict(c.strict);
    // Confirms that the starting speed survived the switch; otherwise the rows that expect the
    // current speed to be kept would prove nothing.
    ASSERT_EQ(port.BaudRate(), c.current);
    port.SetBaudRate(c.written);
    EXPECT_EQ(port.BaudRate(), c.stored);
}

// A speed found in an offered list is taken. If it is in none, the replacement depends on the
// offer: 110 when standard speeds are shown, else the first user speed, else the current speed
// stays. So 12345 gives 110 with both lists shown, 250000 with only the user list "250000,500000",
// and leaves 9600 alone when the user list is empty.
INSTANTIATE_TEST_SUITE_P(
    Rules, StrictSpeed,
    ::testing::Values(
        StrictCase{"NotStrictTakesAnything", false, true, false, "", 9600, 12345, 12345},
        StrictCase{"StandardListed", true, true, false, "", 9600, 19200, 19200},
        StrictCase{"StandardNotListedGives110", true, true, false, "", 9600, 12345, 110},
        StrictCase{"UserListed", true, false, true, "250000, 500000", 250000, 500000, 500000},
        StrictCase{"UserNotListedGivesFirstUser", true, false, true, "250000,500000", 500000, 12345, 250000},
        StrictCase{"StandardNotOfferedIsRefused", true, false, true, "250000", 250000, 19200, 250000},
        StrictCase{"BothOfferedUserSpeed", true, true, true, "250000", 9600, 250000, 250000},
        StrictCase{"BothOfferedStandardSpeed", true, true, true, "250000", 250000, 9600, 9600},
        StrictCase{"BothOfferedNeitherGives110", true, true, true, "250000", 9600, 12345, 110},
        StrictCase{"EmptyUserListKeepsCurrent", true, false, true, "", 9600, 12345, 9600},
        StrictCase{"NothingOfferedKeepsCurrent", true, false, false, "250000", 9600, 250000, 9600}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ComPortSettings, StrictSwitchAndLoadingApplyTheRuleToTheCurrentSpeed)
{
    TComPort port;
    port.SetBaudRate(12345);
    port.SetBaudRateStrict(true);
    EXPECT_EQ(port.BaudRate(), 110u) << "switching strict on re-applies the current speed";

    // Between BeginLoading and Loaded the rule is suspended, so stored properties can arrive in
    // whatever order. Loaded then applies it once to the result, and 12345 becomes 110.
    port.BeginLoading();
    port.SetBaudRate(12345);
    EXPECT_EQ(port.BaudRate(), 12345u) << "any speed while loading";
    port.Loaded();
    EXPECT_EQ(port.BaudRate(), 110u);
}

TEST(ComPortSettings, UserSpeedsSkipWhatDoesNotRead)
{
    TComPort port;
    // Entries are trimmed and read one by one; "abc", "-5", the empty entry and "12x" are dropped
    // without spoiling their neighbours. Zero does read as a number and stays in the list.
    port.SetUserBaudRates(QStringLiteral(" 250000, abc, -5 ,, 500000,0,12x"));
    EXPECT_EQ(port.PodajUserBaudRates(), (std::vector<int32_t>{250000, 500000, 0}));
    port.SetUserBaudRates({});
    EXPECT_TRUE(port.PodajUserBaudRates().empty());
}

struct TextCase
{
    const char* name;
    // Bit masks of TDostepneOpcje, kept as int so that a row can combine options with | or give 0.
    int visible, available;
    bool hideUnavailable, hideInvisible;
    const char* expected;
};

class SettingsText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(SettingsText, ShowsTheChosenParts)
{
    // Each setting gets a value with a distinct text, so a part that is missing or out of place
    // shows up in the result.
    const TextCase& c = GetParam();
    TComPort port;
    port.SetBaudRate(250000);
    port.SetDataBits(7);
    port.SetStopBits(sbOne5StopBits);
    port.SetParity(prMark);
    port.SetFlowControl(fcXonXoff);
    port.SetEnableDTR(true);
    port.SetPortData(QStringLiteral("USB;A1B2;Cable"));
    port.SetWidoczneOpcje(TDostepneOpcje(c.visible));
    port.SetDostepneOpcje(TDostepneOpcje(c.available));
    EXPECT_EQ(port.FormatujUstawienia(c.hideUnavailable, c.hideInvisible), c.expected);
}

// Each flag switches on its own mask, and a mask whose flag is off is ignored: "Everything" prints
// all parts although both masks are 0. With both flags on, a part needs both bits. In "BothMasks"
// the port is visible but not available and the stop bits are available but not visible, which
// leaves "250000 / 7".
INSTANTIATE_TEST_SUITE_P(
    Masks, SettingsText,
    ::testing::Values(
        TextCase{"Everything", 0, 0, false, false,
                 "USB [Cable] / 250000 / 7 / 1.5 / Mark / XOn-XOff / On"},
        TextCase{"OnlyVisible", oSzybkosc | oParzystosc, kAllOptions, false, true,
                 "250000 / Mark"},
        TextCase{"OnlyAvailable", kAllOptions, oPort | oSterowanieDTR, true, false,
                 "USB [Cable] / On"},
        TextCase{"BothMasks", oPort | oSzybkosc | oBityDanych, oSzybkosc | oBityStopu | oBityDanych,
                 true, true, "250000 / 7"},
        TextCase{"NothingLeft", 0, kAllOptions, true, true, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SettingsText, MainWindowPortAndTheOtherTexts)
{
    TComPort port;
    port.SetBaudRate(9600);
    port.SetWidoczneOpcje(oPort);
    EXPECT_EQ(port.FormatujUstawienia(false, false), "COM1 / 9600 / 8 / 1 / Brak / Brak / Off");
    // FormatujUstawieniaDostepne takes no flags and follows the visible options by itself: with
    // only oPort visible it gives just the port name.
    EXPECT_EQ(port.FormatujUstawieniaDostepne(), "COM1");

    port.SetWidoczneOpcje(oSzybkosc);
    EXPECT_EQ(port.FormatujUstawienia(false, true), "9600");

    port.SetWidoczneOpcje(oBityStopu | oParzystosc | oKontrolaPrzeplywu);
    const std::tuple<TStopBits, TParity, TFlowControl, const char*> cases[] = {
        {sbTwoStopBits, prOdd, fcRtsCts, "2 / Odd / RTS-CTS"},
        {sbOneStopBit, prEven, fcNone, "1 / Even / Brak"},
        {sbOneStopBit, prSpace, fcNone, "1 / Space / Brak"}};
    for (const auto& [stop, parity, flow, text] : cases) {
        port.SetStopBits(stop);
        port.SetParity(parity);
        port.SetFlowControl(flow);
        EXPECT_EQ(port.FormatujUstawieniaDostepne(), text);
    }
}

TEST(ComPortSettings, PortDataKeepsAtMost255CharactersAndNamesTheClosedPort)
{
    TComPort port;
    EXPECT_EQ(port.ComString(), "COM1");
    // The prefix is 8 characters, so 308 are written and 255 are kept; the excess is cut without
    // an error.
    port.SetPortData(QStringLiteral("USB;SER;") + QString(300, QLatin1Char('x')));
    EXPECT_EQ(port.PortData().size(), 255);
    port.SetPortData(QStringLiteral("com;7"));
    EXPECT_EQ(port.ComString(), "COM7");
    // PortData returns the text as written, while PortDataInUse gives the canonical form of what
    // was parsed from it.
    EXPECT_EQ(port.PortDataInUse(), "COM;7");
    EXPECT_EQ(port.PortData(), "com;7") << "stored as written";
}

TEST(ComPortSettings, ClosedPortAnswersZeroFalseOrNothing)
{
    TComPort port;
    port.SetAutoReconnect(false);
    char buf[4] = {};
    // Transfers and line changes on a closed port come back with 0 or false and do not throw.
    EXPECT_EQ(port.Read(buf, 4), 0);
    EXPECT_EQ(port.Write(buf, 4), 0);
    EXPECT_EQ(port.InQue(), 0);
    EXPECT_EQ(port.OutQue(), 0);
    EXPECT_FALSE(port.UstawStanDTR(true));
    EXPECT_FALSE(port.UstawStanRTS(true));
    EXPECT_FALSE(port.UstawParametryPortu());
    EXPECT_FALSE(port.LiniaCTS());
    EXPECT_FALSE(port.ValidHandle());
    EXPECT_EQ(port.GetComHandle(), -1);
    port.PurgeAll();
    // Using a closed port is not recorded as an error, so the last error text is still empty after
    // all the calls above.
    EXPECT_TRUE(port.LastErrTekst().isEmpty());
}

TEST(AssignTo, CopiesTheSettingsThroughTheSetters)
{
    TComPort src;
    src.SetBaudRate(12345);
    src.SetPortData(QStringLiteral("USB;A1B2;Cable"));
    src.SetParity(prEven);
    src.SetStopBits(sbTwoStopBits);
    src.SetFlowControl(fcRtsCts);
    src.SetDataBits(6);
    src.SetEnableDTR(true);
    src.SetWidoczneOpcje(oPort | oSzybkosc);
    src.SetDostepneOpcje(oSzybkosc);
    src.SetDostTypyPortu(DostTyp(tpCOM));
    src.SetWriteBufSize(4096);
    src.SetReadBufSize(512);
    src.SetUserBaudRates(QStringLiteral("12345"));
    src.SetAutoReconnectInt(50);

    TComPort dst;
    // The destination has no user speeds and is strict, so the copied 12345 is replaced by 110 on
    // arrival.
    dst.SetBaudRateStrict(true); // the destination's rule applies to the copied speed
    src.AssignTo(&dst);
    EXPECT_EQ(dst.BaudRate(), 110u);
    EXPECT_EQ(dst.PortData(), "USB;A1B2;Cable");
    EXPECT_EQ(dst.Parity(), prEven);
    EXPECT_EQ(dst.StopBits(), sbTwoStopBits);
    EXPECT_EQ(dst.FlowControl(), fcRtsCts);
    EXPECT_EQ(dst.DataBits(), 6);
    EXPECT_TRUE(dst.EnableDTR());
    EXPECT_EQ(dst.WidoczneOpcje(), oPort | oSzybkosc);
    EXPECT_EQ(dst.DostepneOpcje(), TDostepneOpcje(oSzybkosc));
    EXPECT_EQ(dst.DostTypyPortu(), DostTyp(tpCOM));
    EXPECT_EQ(dst.WriteBufSize(), 4096);
    EXPECT_EQ(dst.ReadBufSize(), 512);
    EXPECT_TRUE(dst.UserBaudRates().isEmpty()) << "not among the copied settings";
    // The source had 50; the destination keeps its own default, so the reconnect interval is not
    // copied either.
    EXPECT_EQ(dst.AutoReconnectInt(), 2000);
}

TEST(AssignTo, AnotherKindOfObjectIsAConversionError)
{
    TComPort src;
    QObject other;
    try {
        src.AssignTo(&other);
        // Reached only if AssignTo returns without throwing.
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Niezgodność typów przy kopiowaniu właściwości !");
    }
    // A null target is treated like a wrong type and raises the same exception.
    EXPECT_THROW(src.AssignTo(nullptr), EConvertError);
}

// The settings store reaches the component by property and member names.
TEST(PublishedProperties, ReachableByNameWithTheirDefaults)
{
    TComPort port;
    const QMetaObject* mo = port.metaObject();
    const auto prop = [&](const char* name) {
        // An unknown name gives -1. The check is EXPECT because an ASSERT returns no value and
        // cannot be used in a lambda that must return one; the name in the message tells which
        // property is missing.
        const int i = mo->indexOfProperty(name);
        EXPECT_GE(i, 0) << name;
        return mo->property(i);
    };
    const auto keys = [&](const char* name) {
        const QMetaProperty p = prop(name);
        const QMetaEnum e = p.enumerator();
        const int value = port.property(name).toInt();
        // A flag type needs valueToKeys, which joins the names of the set bits with "|"; a plain
        // enum has one name per value. The QByteArray wrapper gives both branches the same type.
        return QString::fromLatin1(p.isFlagType() ? e.valueToKeys(value) : QByteArray(e.valueToKey(value)));
    };
    // These strings come from the enumerator names, so renaming an enumerator changes the text and
    // fails here.
    EXPECT_EQ(keys("WidoczneOpcje"),
              "oPort|oSzybkosc|oBityDanych|oBityStopu|oParzystosc|oKontrolaPrzeplywu|oSterowanieDTR|"
              "oPortSearch");
    EXPECT_EQ(keys("DostTypyPortu"), "tpCOM|tpUSB|tpNULL");
    EXPECT_EQ(keys("EventSynchronize"), "esOnPortOpen|esOnPortClose");
    EXPECT_EQ(keys("Parity"), "prNone");
    EXPECT_EQ(keys("StopBits"), "sbOneStopBit");
    EXPECT_EQ(keys("FlowControl"), "fcNone");
    EXPECT_EQ(keys("FTDIBitMode"), "fbmNormal");

    EXPECT_EQ(port.property("BaudRate").toUInt(), 115200u);
    EXPECT_EQ(port.property("PortData").toString(), "COM;1");
    EXPECT_EQ(port.property("DataBits").toUInt(), 8u);
    EXPECT_EQ(port.property("PolozenieKonf232X").toInt(), -1);
    EXPECT_EQ(port.property("WriteBufSize").toInt(), 2048);
    EXPECT_EQ(port.property("AutoReconnect").toBool(), true);
    EXPECT_EQ(port.property("AutoReconnectInt").toInt(), 2000);
    EXPECT_EQ(port.property("USBLatencyTimer").toUInt(), 1u);
    EXPECT_EQ(port.property("USBReadTimeOut").toUInt(), 1u);
    EXPECT_EQ(port.property("USBWriteTimeOut").toUInt(), 1000u);
    EXPECT_EQ(port.property("Wersja").toInt(), 20);
    EXPECT_FALSE(prop("Wersja").isWritable());

    // Written by name, as the store does, through the setters.
    EXPECT_TRUE(port.setProperty("DataBits", 9));
    EXPECT_EQ(port.DataBits(), 8);
    const QMetaEnum parity = prop("Parity").enumerator();
    EXPECT_TRUE(port.setProperty("Parity", parity.keyToValue("prSpace")));
    EXPECT_EQ(port.Parity(), prSpace);
    const QMetaEnum types = prop("DostTypyPortu").enumerator();
    // The written set replaces the old one and is not merged with it, so tpCOM, present by
    // default, is gone.
    EXPECT_TRUE(port.setProperty("DostTypyPortu", types.keysToValue("tpUSB|tpNULL")));
    EXPECT_FALSE(Zawiera(port.DostTypyPortu(), tpCOM));
    EXPECT_TRUE(Zawiera(port.DostTypyPortu(), tpNULL));
}

} // namespace
} // namespace klv05::serial
