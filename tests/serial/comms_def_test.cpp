/*
 * Checks the text side of the serial port types without opening a port. A descriptor text is
 * parsed into kind, number, serial number and description, and the same object then gives back a
 * display name and a canonical text. The fixed error texts take such a display name, while the
 * longer problem descriptions are built from a fault, an errno and a device name. The last table
 * pins the byte that each FTDI bit mode turns into.
 */
#include "serial/port_types.h"
#include "serial/port_backend.h"

#include "qt_print.h"

#include <gtest/gtest.h>

namespace klv05::serial {
namespace {

struct DescriptorCase
{
    const char* text;
    TTypPortu typ;
    int number;
    const char* serNr;
    const char* name;
    const char* comString;
    const char* canonical;
};

class Descriptor : public ::testing::TestWithParam<DescriptorCase>
{
};

TEST_P(Descriptor, ReadsKindNumberSerialAndDescription)
{
    const DescriptorCase& c = GetParam();
    // Input and expected texts are both decoded as UTF-8, since one description holds a Polish
    // letter.
    const TPortDescriptor d = TPortDescriptor::Parse(QString::fromUtf8(c.text));
    EXPECT_EQ(d.Typ, c.typ);
    EXPECT_EQ(d.Numer, c.number);
    EXPECT_EQ(d.SerNr, QString::fromUtf8(c.serNr));
    EXPECT_EQ(d.Nazwa, QString::fromUtf8(c.name));
    EXPECT_EQ(d.ComString(), QString::fromUtf8(c.comString));
    EXPECT_EQ(d.Text(), QString::fromUtf8(c.canonical));
}

// Kind names match in either case, and spaces around the text are dropped. A USB text is split at
// its first two semicolons, so "USB;FT1;Kabel; z średnikiem" keeps the third one inside the
// description. An unknown kind, or a number that does not read as decimal, falls back to COM
// number 0 instead of an error: "COM;$1F" comes back as "COM;0".
INSTANTIATE_TEST_SUITE_P(
    Texts, Descriptor,
    ::testing::Values(
        DescriptorCase{"COM;1", tpCOM, 1, "", "", "COM1", "COM;1"},
        DescriptorCase{"  com;12  ", tpCOM, 12, "", "", "COM12", "COM;12"},
        DescriptorCase{"usb;A1B2;Cable", tpUSB, 0, "A1B2", "Cable", "USB [Cable]", "USB;A1B2;Cable"},
        DescriptorCase{"USB;FT1;Kabel; z średnikiem", tpUSB, 0, "FT1", "Kabel; z średnikiem",
                       "USB [Kabel; z średnikiem]", "USB;FT1;Kabel; z średnikiem"},
        DescriptorCase{"USB;A1", tpUSB, 0, "A1", "", "USB []", "USB;A1;"},
        DescriptorCase{"NULL;", tpNULL, 0, "", "", "NULL", "NULL;"},
        DescriptorCase{"Null;whatever", tpNULL, 0, "", "", "NULL", "NULL;"},
        DescriptorCase{"XYZ", tpCOM, 0, "", "", "COM0", "COM;0"},
        DescriptorCase{"COM", tpCOM, 0, "", "", "COM0", "COM;0"},
        DescriptorCase{"LPT;3", tpCOM, 0, "", "", "COM0", "COM;0"},
        DescriptorCase{"COM;x7", tpCOM, 0, "", "", "COM0", "COM;0"},
        DescriptorCase{"COM;$1F", tpCOM, 0, "", "", "COM0", "COM;0"},
        DescriptorCase{"", tpCOM, 0, "", "", "COM0", "COM;0"}));

TEST(ErrorTexts, NameThePort)
{
    const QString name = QStringLiteral("USB [Cable]");
    EXPECT_EQ(FixedErrorText(cpNiedostErr, name), "Port USB [Cable] is unavailable");
    EXPECT_EQ(FixedErrorText(cpUstPortErr, name), "Port USB [Cable]: settings error");
    EXPECT_EQ(FixedErrorText(cpZapisErr, name), "Port USB [Cable]: write error");
    EXPECT_EQ(FixedErrorText(cpOdczytErr, name), "Port USB [Cable]: read error");
    EXPECT_EQ(FixedErrorText(cpPortErr, name), "Port USB [Cable]: device error");
}

struct DetailCase
{
    PortFault fault;
    // Zero where the fault comes with no errno, as for NotMapped and LibraryMissing.
    int err;
    const char* device;
    // Fragments the text must hold; the wording around them is free to change.
    std::vector<const char*> mustContain;
};

class ProblemText : public ::testing::TestWithParam<DetailCase>
{
};

TEST_P(ProblemText, NamesTheDeviceAndTheCause)
{
    const DetailCase& c = GetParam();
    const QString text =
        DescribeProblem(PortProblem::Errno(c.fault, c.err, QString::fromUtf8(c.device)));
    for (const char* part : c.mustContain)
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << text.toStdString() << " lacks " << part;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProblemText,
    ::testing::Values(
        DetailCase{PortFault::AccessDenied, EACCES, "/dev/ttyUSB0", {"/dev/ttyUSB0", "dialout", "uprawnień"}},
        DetailCase{PortFault::NoDevice, ENOENT, "/dev/ttyS6", {"/dev/ttyS6", "Nie znaleziono"}},
        DetailCase{PortFault::NotMapped, 0, "COM0", {"COM0"}},
        DetailCase{PortFault::Busy, EBUSY, "/dev/ttyACM0", {"/dev/ttyACM0", "zajęte"}},
        DetailCase{PortFault::Io, EIO, "/dev/ttyS0", {"/dev/ttyS0"}},
        DetailCase{PortFault::LibraryMissing, 0, "libftd2xx.so", {"libftd2xx.so"}}));

TEST(ProblemText, NoProblemGivesNoText)
{
    // A default-constructed problem stands for no fault, so an empty text is how that state shows.
    EXPECT_TRUE(DescribeProblem(PortProblem{}).isEmpty());
}

TEST(BitModes, ConverterValues)
{
    // Apart from fbmNormal, which is zero, each mode is a single bit. The converter tests see the
    // same number arrive at the device: fbmFastSerial is set there as 0x10.
    const std::pair<TFTDIBitMode, uint8_t> expected[] = {
        {fbmNormal, 0x00},     {fbmAsyncBitBang, 0x01}, {fbmMPSSE, 0x02},       {fbmSyncBitBang, 0x04},
        {fbmMCUHost, 0x08},    {fbmFastSerial, 0x10},   {fbmCBusBitBang, 0x20}, {fbmSyncFifo, 0x40}};
    for (const auto& [mode, value] : expected)
        EXPECT_EQ(FTDIBitModeValue(mode), value) << int(mode);
}

} // namespace
} // namespace klv05::serial
