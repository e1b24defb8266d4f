// Arbitrary text into the Intel HEX reader, then through what programming does with the
// blocks. Bytes 0..1 choose the page size, the rest is the HEX text. Traps when merged
// blocks touch or overlap, when prepared pages are not whole, aligned and ascending, when
// a block's first or last byte is not found in a page, or when the binary image or the
// search in it goes wrong.
#include "firmware/bloki.h"

#include <QBuffer>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace klv05::firmware;

namespace {

// The byte must stand in the page its address belongs to or, where the page grid below
// the flash start does not meet the one above it (a page size that does not divide 2^32),
// in the page before it that reaches over it.
void CheckByteInPages(const TBloki& pages, const TFlashInfo& fi, uint32_t addr, uint8_t value)
{
    const auto holds = [&](const TBlok& page) {
        const uint32_t at = addr - page.Adres;
        return at < page.Dane.size() && page.Dane[at] == value;
    };
    const auto byAddress = [](const TBlok& b, uint32_t a) { return b.Adres < a; };
    const auto own = std::lower_bound(pages.begin(), pages.end(), fi.PageOf(addr), byAddress);
    if (own != pages.end() && own->Adres == fi.PageOf(addr) && holds(*own))
        return;
    const auto next = std::lower_bound(pages.begin(), pages.end(), addr + 1, byAddress);
    if (next != pages.begin() && holds(*std::prev(next)))
        return;
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TFlashInfo fi;
    fi.AddrPocz = 0x08000000;
    fi.SetPageSize(uint16_t((data[0] | data[1] << 8) & 0x3FF)); // up to 1023, 0 -> 1
    TBloki bloki;
    bloki.ReadHexText(QByteArrayView(data + 2, qsizetype(size - 2)));

    TBloki merged;
    merged.Assign(bloki);
    merged.Kompaktuj();
    merged.UsunPuste();
    for (int i = 1; i < merged.Count(); ++i)
        if (uint64_t(merged[i].Adres) <= merged[i - 1].End())
            __builtin_trap();

    if (merged.FlashSize() <= 64 * 1024) {
        TBloki pages;
        pages.Assign(merged);
        pages.PodzielNaStrony(fi);
        pages.UsunPuste();
        for (int i = 0; i < pages.Count(); ++i) {
            if (pages[i].Dane.size() != fi.PageSize() || pages[i].Adres != fi.PageOf(pages[i].Adres))
                __builtin_trap();
            if (i > 0 && pages[i].Adres <= pages[i - 1].Adres)
                __builtin_trap();
        }
        // A block running past 0xFFFFFFFF lays its tail over address 0 in the pages, where
        // another block may claim the same bytes; only images without one are checked.
        const bool wraps = std::any_of(merged.begin(), merged.end(),
                                       [](const TBlok& b) { return b.End() > 0x100000000ull; });
        for (const TBlok& b : merged) {
            if (wraps)
                break;
            CheckByteInPages(pages, fi, b.Adres, b.Dane.front());
            CheckByteInPages(pages, fi, uint32_t(b.End() - 1), b.Dane.back());
        }
    }

    // The binary image and a search in it, when the image is small enough to write here.
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const TBlok& b : bloki) {
        lo = std::min<uint64_t>(lo, b.Adres);
        hi = std::max(hi, b.End());
    }
    if (bloki.Count() > 0 && hi - lo <= 1024 * 1024) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        uint64_t przes = 0;
        if (!bloki.EksportujDoBIN(out, &przes) || przes != lo || uint64_t(out.data().size()) != hi - lo)
            __builtin_trap();
    }
    if (merged.Count() > 0 && merged[0].Adres != 0) {
        const TListaByte& first = merged[0].Dane;
        if (merged.ZnajdzWDanych(std::span(first).first(std::min<size_t>(first.size(), 8))) !=
            merged[0].Adres)
            __builtin_trap();
    }
    return 0;
}
