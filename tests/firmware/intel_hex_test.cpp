#include "firmware/bloki.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace klv05::firmware {
namespace {

// A record line with its checksum.
QByteArray Record(uint8_t type, uint16_t addr, const QByteArray& data)
{
    QByteArray bytes;
    bytes += char(data.size());
    bytes += char(addr >> 8);
    bytes += char(addr & 0xFF);
    bytes += char(type);
    bytes += data;
    uint8_t sum = 0;
    for (const char c : bytes)
        sum = uint8_t(sum + uint8_t(c));
    bytes += char(uint8_t(-sum));
    return ":" + bytes.toHex().toUpper() + "\r\n";
}

TBloki Read(const QByteArray& text)
{
    TBloki b;
    b.ReadHexText(text);
    return b;
}

TEST(IntelHex, AddressRecordsShiftTheDataRecords)
{
    const TBloki b = Read(Record(4, 0, QByteArray::fromHex("0800")) +
                          Record(0, 0x7C00, "\x01\x02\x03") +
                          Record(2, 0, QByteArray::fromHex("1000")) + // segment base 0x10000
                          Record(0, 0x0010, "\x04") +
                          Record(4, 0, QByteArray::fromHex("0000")) + Record(0, 0x0020, "\x05") +
                          Record(1, 0, {}) + Record(0, 0x0030, "\x06")); // after the end
    ASSERT_EQ(b.Count(), 3);
    EXPECT_EQ(b[0].Adres, 0x08007C00u);
    EXPECT_EQ(b[0].Dane, (TListaByte{1, 2, 3}));
    EXPECT_EQ(b[1].Adres, 0x08010010u); // both bases add up
    EXPECT_EQ(b[2].Adres, 0x00010020u);
}

TEST(IntelHex, BadLinesAreSkipped)
{
    QByteArray good = Record(0, 0x0100, "\xAA\xBB");
    QByteArray badSum = good;
    badSum[good.size() - 3] = badSum[good.size() - 3] == '0' ? '1' : '0';
    const QByteArray lines[] = {
        badSum,
        "0200000000AABB99\r\n",                           // no colon
        ":0000\r\n",                                      // too short
        ":05010000AABB95\r\n",                            // shorter than its count says
        Record(4, 0, QByteArray::fromHex("080000")),      // linear base needs exactly 2 bytes
        Record(3, 0, QByteArray::fromHex("00000000")),    // start address: ignored
    };
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.toStdString());
        const TBloki b = Read(line + good);
        ASSERT_EQ(b.Count(), 1);
        EXPECT_EQ(b[0].Adres, 0x0100u);
    }
    // Lower-case digits; a pair that is not hexadecimal counts as 0.
    EXPECT_EQ(Read(Record(0, 0x0100, "\xAA\xBB").toLower())[0].Dane, (TListaByte{0xAA, 0xBB}));
    const TBloki zero = Read(":01000000ZZFF\n");
    ASSERT_EQ(zero.Count(), 1);
    EXPECT_EQ(zero[0].Dane, TListaByte{0});
}

TEST(IntelHex, MissingFileGivesAnEmptyList)
{
    TBloki b;
    b.Add(1, {1});
    EXPECT_FALSE(b.CzytajZHex(QStringLiteral("/nonexistent/x.hex")));
    EXPECT_EQ(b.Count(), 0);
}

// A real tool's output: an ELF image with sections far apart (and across 64 KiB
// boundaries, so the HEX file needs extended linear address records) is converted by
// objcopy to Intel HEX and to a binary; our HEX reader plus binary export must give the
// binary's bytes.
class ObjcopyHex : public ::testing::Test
{
protected:
    bool Run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setWorkingDirectory(FDir.path());
        p.start(program, args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                          << p.readAllStandardError().toStdString();
            return false;
        }
        return true;
    }

    QTemporaryDir FDir;
};

TEST_F(ObjcopyHex, SameBytesAsTheBinaryImage)
{
    if (QStandardPaths::findExecutable("as").isEmpty() || QStandardPaths::findExecutable("ld").isEmpty() ||
        QStandardPaths::findExecutable("objcopy").isEmpty())
        GTEST_SKIP() << "binutils (as, ld, objcopy) not installed";

    struct Section
    {
        const char* name;
        const char* address;
        int size;
    };
    // Out of order, with gaps, one section straddling 0x08010000.
    const Section sections[] = {{"cfg", "0x08007C00", 214},
                                {"vec", "0x08000000", 0x130},
                                {"far", "0x0800FFF0", 0x50},
                                {"tail", "0x08013001", 3}};
    QByteArray asm_, script = "SECTIONS {\n";
    uint32_t seed = 1;
    for (const Section& s : sections) {
        asm_ += QByteArray(".section .") + s.name + ",\"a\"\n.byte ";
        for (int i = 0; i < s.size; ++i) {
            seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
            asm_ += QByteArray::number(seed >> 16 & 0xFF) + (i + 1 < s.size ? "," : "\n");
        }
        script += QByteArray("  .") + s.name + " " + s.address + " : { *(." + s.name + ") }\n";
    }
    script += "  /DISCARD/ : { *(.note*) *(.comment) }\n}\n";
    QFile a(FDir.filePath("image.s")), l(FDir.filePath("image.ld"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly) && a.write(asm_) == asm_.size());
    ASSERT_TRUE(l.open(QIODevice::WriteOnly) && l.write(script) == script.size());
    a.close();
    l.close();
    ASSERT_TRUE(Run("as", {"-o", "image.o", "image.s"}));
    ASSERT_TRUE(Run("ld", {"-T", "image.ld", "-o", "image.elf", "image.o"}));
    ASSERT_TRUE(Run("objcopy", {"-O", "ihex", "image.elf", "image.hex"}));
    ASSERT_TRUE(Run("objcopy", {"-O", "binary", "--gap-fill", "0xFF", "image.elf", "image.bin"}));

    QFile hexFile(FDir.filePath("image.hex"));
    ASSERT_TRUE(hexFile.open(QIODevice::ReadOnly));
    const QByteArray hexText = hexFile.readAll();
    ASSERT_TRUE(hexText.contains(":02000004080"));
    ASSERT_TRUE(hexText.contains(":020000040801")); // the base moves on past 64 KiB

    TBloki b;
    ASSERT_TRUE(b.CzytajZHex(FDir.filePath("image.hex")));
    uint64_t przes = 0;
    ASSERT_TRUE(b.EksportujDoBIN(FDir.filePath("ours.bin"), &przes));
    EXPECT_EQ(przes, 0x08000000u);

    QFile theirs(FDir.filePath("image.bin")), ours(FDir.filePath("ours.bin"));
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly) && ours.open(QIODevice::ReadOnly));
    const QByteArray want = theirs.readAll();
    EXPECT_EQ(want.size(), 0x13004);
    EXPECT_TRUE(ours.readAll() == want);

    // The configuration record lands where the linker put it.
    const TListaByte cfg = b.WydzielDane(0x08007C00, 214, 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(cfg.data()), 214), want.mid(0x7C00, 214));
}

} // namespace
} // namespace klv05::firmware
