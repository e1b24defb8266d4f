/*
 * Exercises TBloki and TBlok: merging blocks, cutting them into flash pages, flattening them into
 * one image, searching that image, and moving data through BIN, XML and streams. The lists come
 * from List and Fill, whose rising byte values let a test tell which block and offset a byte came
 * from. Where blocks overlap, the order they were added in matters, because the later one wins.
 * Addresses are 32 bits wide, so several tests place data near 4 GiB to pin down wrap-around.
 */
#include "firmware/bloki.h"

#include "xml/qvXML.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace klv05::firmware {
namespace {

// Values wrap after 255, so Fill(300, 1) ends with uint8_t(300), which is 44.
TListaByte Fill(size_t n, uint8_t first = 0)
{
    TListaByte d(n);
    std::iota(d.begin(), d.end(), first);
    return d;
}

TBloki List(std::initializer_list<TBlok> blocks)
{
    TBloki b;
    for (const TBlok& x : blocks)
        b.Add(x);
    return b;
}

// A failed export marks the calling test as failed, but the bytes written so far are still
// returned.
QByteArray Bin(const TBloki& b, uint64_t* przes = nullptr)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(b.EksportujDoBIN(out, przes));
    return out.data();
}

TEST(Kompaktuj, MergesAdjacentAndOverlappingBlocksOnly)
{
    {
        TBloki b = List({{0x110, Fill(16, 0x80)}, {0x100, Fill(16)}}); // unsorted on purpose
        b.Kompaktuj();
        ASSERT_EQ(b.Count(), 1);
        EXPECT_EQ(b[0].Adres, 0x100u);
        TListaByte want = Fill(16);
        const TListaByte tail = Fill(16, 0x80);
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(b[0].Dane, want);
    }
    {
        // The first block ends at 0x110 and the next starts at 0x120; the 16-byte hole keeps them
        // apart.
        TBloki b = List({{0x100, Fill(16)}, {0x120, Fill(16)}});
        b.Kompaktuj();
        ASSERT_EQ(b.Count(), 2);
        EXPECT_EQ(b[1].Adres, 0x120u);
    }
    {
        TBloki b = List({{0x100, Fill(16)}, {0x108, Fill(16, 0xA0)}});
        b.Kompaktuj();
        ASSERT_EQ(b.Count(), 1);
        // The union runs from 0x100 to 0x118, so 8 of the second block's 16 bytes extend the
        // first.
        ASSERT_EQ(b[0].Dane.size(), 0x18u);
        EXPECT_EQ(b[0].Dane[7], 7);
        EXPECT_EQ(b[0].Dane[8], 0xA0); // 0x108..0x10F from the second block
        EXPECT_EQ(b[0].Dane[0x17], 0xAF);
    }
    {
        // A block inside another is written over it without shortening it; an empty
        // block changes nothing; a chain of three merges into one.
        TBloki b = List({{0x200, Fill(8, 0x10)}, {0x100, Fill(32)}, {0x104, Fill(4, 0xE0)},
                         {0x110, {}}, {0x120, Fill(0xE0)}});
        // In address order 0x100 + 32 reaches 0x120, and 0x120 + 0xE0 reaches 0x200, where the
        // last 8 bytes follow: 0x108 in all.
        b.Kompaktuj();
        ASSERT_EQ(b.Count(), 1);
        EXPECT_EQ(b[0].Adres, 0x100u);
        ASSERT_EQ(b[0].Dane.size(), 0x108u);
        EXPECT_EQ(b[0].Dane[4], 0xE0);
        // The outer block's own data go on right after the four nested bytes.
        EXPECT_EQ(b[0].Dane[8], 8);
        EXPECT_EQ(b[0].Dane[0x100], 0x10);
    }
}

TEST(Kompaktuj, BlocksNearTheTopOfTheAddressSpaceCompareIn64Bits)
{
    // The first block ends at 4 GiB; a 32-bit end would wrap to 0 and swallow the rest.
    TBloki b = List({{0xFFFFFFF0u, Fill(16)}, {0xFFFFFFF8u, Fill(4, 0x50)}});
    b.Kompaktuj();
    ASSERT_EQ(b.Count(), 1);
    // The second block ends at 0xFFFFFFFC, inside the first, so the size stays 16.
    EXPECT_EQ(b[0].Dane.size(), 16u);
    EXPECT_EQ(b[0].Dane[8], 0x50);
}

struct PagingCase
{
    const char* name;
    uint32_t addr;
    size_t size;
    uint16_t pageSize;
    // Expected page starts in list order; their number is also the expected block count.
    std::vector<uint32_t> pages;
};

TEST(PodzielNaStrony, CutsIntoWholePages)
{
    const uint32_t base = 0x08000000;
    // The 256-byte case needs two pages although it is exactly one page long: starting at offset
    // 16 it spills 16 bytes over the boundary.
    const PagingCase cases[] = {
        {"300 bytes 16 after the start", base + 16, 300, 256, {base, base + 256}},
        {"256 bytes 16 after the start", base + 16, 256, 256, {base, base + 256}},
        {"1024 bytes at the record", 0x08007C00, 1024, 256,
         {0x08007C00, 0x08007D00, 0x08007E00, 0x08007F00}},
        {"page size 0 counts as 1", base + 5, 3, 0, {base + 5, base + 6, base + 7}},
        {"below the first page", base - 1, 2, 256, {base - 256, base}},
    };
    for (const PagingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFlashInfo fi;
        fi.AddrPocz = base;
        fi.SetPageSize(c.pageSize);
        TBloki b = List({{c.addr, Fill(c.size, 1)}});
        b.PodzielNaStrony(fi);
        ASSERT_EQ(b.Count(), int(c.pages.size()));
        for (int i = 0; i < b.Count(); ++i) {
            EXPECT_EQ(b[i].Adres, c.pages[size_t(i)]);
            // Compared with PageSize() and not with the case's value, because a size of 0 is taken
            // as 1.
            EXPECT_EQ(b[i].Dane.size(), fi.PageSize());
        }
    }

    TFlashInfo fi;
    fi.AddrPocz = base;
    fi.SetPageSize(256);
    TBloki b = List({{base + 16, Fill(300, 1)}});
    b.PodzielNaStrony(fi);
    ASSERT_EQ(b.Count(), 2);
    // Bytes of a page that no block covers are filled with 0xFF, before the data as well as after
    // them.
    EXPECT_EQ(TListaByte(b[0].Dane.begin(), b[0].Dane.begin() + 16), TListaByte(16, 0xFF));
    EXPECT_EQ(b[0].Dane[16], 1);
    // The first page has room for 256 - 16 = 240 bytes, which leaves 60 for the second.
    EXPECT_EQ(b[1].Dane[59], uint8_t(300)); // the block's last byte, 300 - 240 - 1
    EXPECT_EQ(TListaByte(b[1].Dane.begin() + 60, b[1].Dane.end()), TListaByte(196, 0xFF));

    TBloki none;
    // An empty list gives no page at all, not a page of filler.
    none.PodzielNaStrony(fi);
    EXPECT_EQ(none.Count(), 0);
}

TEST(Bloki, WydzielDaneFillsGapsAndLaterBlocksWin)
{
    const TBloki b = List({{0x10, Fill(8, 0x10)}, {0x14, Fill(8, 0x80)}, {0x12, Fill(1, 0x33)}});
    // The window starts two bytes before the data, so address 0x12 is index 4 and 0x14 is index 6.
    const TListaByte d = b.WydzielDane(0x0E, 16, 0xEE);
    const TListaByte want = {0xEE, 0xEE, 0x10, 0x11, 0x33, 0x13, 0x80, 0x81,
                             0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0xEE, 0xEE};
    EXPECT_EQ(d, want);
    // The lengths are added up, 8 + 8 + 1, with overlaps counted again; the covered range is only
    // 12 bytes.
    EXPECT_EQ(b.FlashSize(), 17u);

    // A window that runs past the top of the address space goes on at 0, as does a
    // block: data below a flash start whose page size does not divide 2^32 land in a
    // page that starts near the top, and must still be in it.
    const TBloki low = List({{0x10, Fill(3, 1)}, {0xFFFFFFFEu, Fill(4, 0x40)}});
    EXPECT_EQ(low.WydzielDane(0xFFFFFFFEu, 4, 0xEE), (TListaByte{0x40, 0x41, 0x42, 0x43}));
    EXPECT_EQ(low.WydzielDane(0x0F, 3, 0xEE), (TListaByte{0xEE, 1, 2}));
    TFlashInfo fi;
    fi.AddrPocz = 0x08000000;
    fi.SetPageSize(58);
    TBloki paged = List({{0x10, Fill(3, 1)}});
    paged.PodzielNaStrony(fi);
    ASSERT_EQ(paged.Count(), 1);
    // The distance from the flash start wraps: 0x10 - 0x08000000 is 4160749584 modulo 2^32, which
    // leaves 46 when divided by 58. The page therefore starts 46 bytes below 0x10.
    EXPECT_EQ(paged[0].Adres, 0xFFFFFFE2u);
    EXPECT_EQ(TListaByte(paged[0].Dane.begin() + 46, paged[0].Dane.begin() + 49), Fill(3, 1));
}

TEST(Bloki, UsunPusteDeletesOnlyEmptyBlocks)
{
    TBloki b = List({{1, {}}, {2, Fill(1)}, {3, {}}});
    b.UsunPuste();
    ASSERT_EQ(b.Count(), 1);
    EXPECT_EQ(b[0].Adres, 2u);
}

TEST(EksportujDoBIN, ImageFromLowestToHighestWithFilledGaps)
{
    uint64_t przes = 0;
    const TBloki b = List({{0x1004, Fill(4, 0xA0)}, {0x1000, Fill(6, 1)}, {0x1010, Fill(2, 0x55)}});
    const QByteArray bin = Bin(b, &przes);
    EXPECT_EQ(przes, 0x1000u);
    // The block at 0x1000 was added later, so its 5 and 6 replace A0 and A1 at 0x1004; the hole
    // 0x1008 to 0x100F becomes eight 0xFF.
    EXPECT_EQ(bin.toHex(), QByteArray("010203040506a2a3ffffffffffffffff5556"));

    EXPECT_TRUE(Bin(TBloki()).isEmpty());

    // Far-apart blocks are written without building the image in memory first.
    const QByteArray far = Bin(List({{0, Fill(1, 7)}, {0x00300000, Fill(1, 9)}}));
    ASSERT_EQ(far.size(), 0x00300001);
    EXPECT_EQ(far[0], 7);
    // The cast matters where char is signed: the stored byte then compares as -1, not 255.
    EXPECT_EQ(far[1], char(0xFF));
    EXPECT_EQ(far[0x00300000], 9);
}

TEST(EksportujDoBIN, FileAndBackThroughImportujZBIN)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("image.bin");
    const TBloki b = List({{0x08000010, Fill(20)}, {0x08000040, Fill(4)}});
    uint64_t przes = 0;
    ASSERT_TRUE(b.EksportujDoBIN(path, &przes));
    EXPECT_FALSE(b.EksportujDoBIN(dir.filePath("no/such/folder/x.bin")));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    file.seek(0x10); // from the stream's position on
    // The block already in the list must be gone afterwards, since an import replaces the content.
    TBloki back = List({{1, Fill(1)}});
    // The 0x10 matches the bytes skipped by the seek, so data keep their addresses.
    back.ImportujZBIN(file, przes + 0x10 + (uint64_t(1) << 32)); // low 32 bits count
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back[0].Adres, 0x08000020u);
    // The image covers 0x08000010 to 0x08000043, 0x34 bytes, less the 0x10 skipped.
    EXPECT_EQ(back[0].Dane.size(), 0x24u);
    EXPECT_EQ(back.WydzielDane(0x08000020, 4, 0), b.WydzielDane(0x08000020, 4, 0));
}

TEST(ZnajdzWDanych, SearchesTheImage)
{
    const TBloki b = List({{0x2000, {'a', 'b', 'c', 'd'}}, {0x2006, {'x', 'y'}},
                           {0x9000, {0xFF, 'E', 'N', 'D'}}, {0x2001, {'B'}}});
    EXPECT_EQ(b.ZnajdzWDanych(QStringLiteral("aBcd")), 0x2000u);    // later block wins
    // 0 is the result for "not found", and for an empty pattern too.
    EXPECT_EQ(b.ZnajdzWDanych(QStringLiteral("abcd")), 0u);
    EXPECT_EQ(b.ZnajdzWDanych(QStringLiteral("END")), 0x9001u);     // ends at the last byte
    EXPECT_EQ(b.ZnajdzWDanych(QString()), 0u);
    const TListaByte acrossGap = {'d', 0xFF, 0xFF, 'x'};
    // The two-byte hole at 0x2004 is searched as 0xFF, so a match may span blocks.
    EXPECT_EQ(b.ZnajdzWDanych(acrossGap), 0x2003u);
    // Inside the long gap the first place where four 0xFF fit is found.
    const TListaByte ff(4, 0xFF);
    EXPECT_EQ(b.ZnajdzWDanych(ff), 0x2008u);
    const TListaByte ffThenEnd = {0xFF, 0xFF, 0xFF, 'E'};
    // The match begins in the gap and takes its third 0xFF from the block at 0x9000.
    EXPECT_EQ(b.ZnajdzWDanych(ffThenEnd), 0x8FFEu);
    // One byte longer than the image, which runs from 0x2000 to 0x9003 and holds 0x7004 bytes.
    const TListaByte tooLong(0x7005, 0xFF);
    EXPECT_EQ(b.ZnajdzWDanych(tooLong), 0u);
    EXPECT_EQ(TBloki().ZnajdzWDanych(QStringLiteral("a")), 0u);
    // ANSI bytes of the text.
    const TBloki pl = List({{0x10, {'x', 0xB3, 0xF3, 'd', 0xBF}}});
    EXPECT_EQ(pl.ZnajdzWDanych(QStringLiteral("łódź").left(3)), 0x11u);
}

TEST(BlokXml, RoundTripAndDamagedCounts)
{
    xml::TqvXML doc;
    xml::TqvXMLNode& bloki = doc.ByName("Bloki");
    const TBloki b = List({{0x08007C00, Fill(300)}, {5, {}}, {0xFFFFFFFFu, Fill(1, 9)}});
    b.ZapiszDoXML(bloki);
    ASSERT_EQ(bloki.Count(), 3);
    // An empty block still gets its node, but without a data child.
    EXPECT_EQ(bloki.NodeByIndex(1)->NodeByName("Dane"), nullptr);

    xml::TqvXML back;
    ASSERT_TRUE(back.LoadFromBytes(doc.SaveToBytes()));
    TBloki read;
    read.CzytajZXML(back.ByName("Bloki"));
    ASSERT_EQ(read.Count(), 2); // the empty block is dropped
    EXPECT_EQ(read[0].Adres, 0x08007C00u);
    EXPECT_EQ(read[0].Dane, Fill(300));
    EXPECT_EQ(read[1].Adres, 0xFFFFFFFFu);

    // A count above the bytes present: the rest reads as zeros. A huge count gets no more
    // zeros than the limit; a negative one means no data.
    xml::TqvXMLNode& n = *back.ByName("Bloki").NodeByIndex(0);
    xml::TqvXMLNode& data = n.ByName("Dane");
    data.Attr.ByName("ile").SetValueInt(302);
    TBlok one;
    one.CzytajZXML(n);
    ASSERT_EQ(one.Dane.size(), 302u);
    EXPECT_EQ(one.Dane[299], uint8_t(299));
    EXPECT_EQ(one.Dane[301], 0);
    data.Attr.ByName("ile").SetValueInt(int64_t(1) << 40);
    one.CzytajZXML(n);
    // The 300 bytes present are kept and only the zeros after them are limited.
    EXPECT_EQ(one.Dane.size(), 300 + size_t(kMaxBlokPadding));
    data.Attr.ByName("ile").SetValueInt(-1);
    one.CzytajZXML(n);
    // The same object is read again, so data from the previous read must not remain.
    EXPECT_TRUE(one.Empty());
}

TEST(Blok, ImportujZasobPrefixesTheCount)
{
    QBuffer in;
    in.setData("HEADERpayload");
    in.open(QIODevice::ReadOnly);
    in.seek(6);
    TBlok b;
    b.ImportujZasob(in, 0x1234);
    EXPECT_EQ(b.Adres, 0x1234u);
    // The count is four bytes, low byte first, and covers the 7 bytes from the stream's position
    // to its end.
    const TListaByte want = {7, 0, 0, 0, 'p', 'a', 'y', 'l', 'o', 'a', 'd'};
    EXPECT_EQ(b.Dane, want);
    EXPECT_FALSE(b.ImportujZasob(QStringLiteral("/nonexistent/file"), 1));
    // A file that cannot be opened leaves the block as it was, address included.
    EXPECT_EQ(b.Adres, 0x1234u);
}

} // namespace
} // namespace klv05::firmware
