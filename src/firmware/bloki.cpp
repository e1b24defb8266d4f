/*
 * Turns a firmware package's blocks between XML, a sorted and merged list, and fixed-size flash
 * pages. Reading builds each block from its XML element within a shared allowance of padding
 * zeros, then drops those without data. Kompaktuj and PodzielNaStrony both sort first, because
 * merging and paging work on ascending addresses. Paging collects the page addresses that the data
 * touches and has WydzielDane cut each page out of the list, so byte lookup, overlap and address
 * wrap-around are handled in that one place.
 */
#include "firmware/bloki.h"

#include "xml/qvXML.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace klv05::firmware {

void TBlok::Clear()
{
    Adres = 0;
    Dane.clear();
}

void TBlok::ZapiszDoXML(xml::TqvXMLNode& nM) const
{
    nM.Attr.ByName(QStringLiteral("Adres")).SetValueInt(Adres);
    if (Dane.empty())
        return;
    xml::TqvXMLNode* data = nM.NodeByName(QStringLiteral("Dane"), true, xml::nByteData);
    data->NodeType = xml::nByteData;
    data->Attr.ByName(QStringLiteral("ile")).SetValueInt(int64_t(Dane.size()));
    data->ByteStream = QByteArray(reinterpret_cast<const char*>(Dane.data()), qsizetype(Dane.size()));
}

void TBlok::CzytajZXML(const xml::TqvXMLNode& nM, uint64_t* zerosLeft)
{
    // Clearing first means the early returns below leave a block that has its address but no old
    // data.
    Clear();
    Adres = uint32_t(nM.Attr.AttrValueDf(QStringLiteral("Adres"), int64_t(0)));
    const xml::TqvXMLNode* data = nM.NodeByName(QStringLiteral("Dane"));
    if (data == nullptr)
        return;
    const int64_t ile = data->Attr.AttrValueDf(QStringLiteral("ile"), int64_t(0));
    if (ile <= 0)
        return;
    const QByteArray& content = data->ByteStream;
    const uint64_t limit = uint64_t(content.size()) + kMaxBlokPadding;
    // The claimed count is capped at the carried bytes plus the padding limit: a claim of 100000
    // with 10 bytes carried gives 65546. A claim below the carried size cuts the data short.
    const uint64_t count = std::min<uint64_t>(uint64_t(ile), limit);
    // The allowance is checked and reduced before the buffer is allocated, so a refused block
    // costs no memory.
    if (zerosLeft != nullptr && count > uint64_t(content.size())) {
        const uint64_t zeros = count - uint64_t(content.size());
        if (zeros > *zerosLeft)
            throw xml::XmlError(xml::XmlError::Kind::Conversion,
                                QStringLiteral("Firmware package: its blocks claim more than %1 bytes beyond "
                                               "the data they carry (block at 0x%2)")
                                    .arg(kMaxPackagePadding)
                                    .arg(Adres, 8, 16, QLatin1Char('0')));
        *zerosLeft -= zeros;
    }
    Dane.assign(size_t(count), 0);
    const size_t n = std::min(Dane.size(), size_t(content.size()));
    std::copy_n(reinterpret_cast<const uint8_t*>(content.constData()), n, Dane.begin());
}

void TBlok::ImportujZasob(QIODevice& str, uint32_t AAdres)
{
    const QByteArray rest = str.readAll();
    Adres = AAdres;
    Dane.resize(4 + size_t(rest.size()));
    const auto count = uint32_t(rest.size());
    // Lowest byte first: 300 bytes (0x12C) give the prefix 2C 01 00 00.
    for (int k = 0; k < 4; ++k)
        Dane[size_t(k)] = uint8_t(count >> (8 * k));
    std::copy(rest.begin(), rest.end(), Dane.begin() + 4);
}

bool TBlok::ImportujZasob(const QString& NazwaPliku, uint32_t AAdres)
{
    QFile file(NazwaPliku);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    ImportujZasob(file, AAdres);
    return true;
}

void TFlashInfo::Clear()
{
    AddrPocz = 0;
    FPageSize = 1;
}

uint32_t TFlashInfo::PageOf(uint32_t addr) const
{
    // Rounds down relative to AddrPocz, not to 0. With AddrPocz 0x08000000 and a page size of
    // 0x400, address 0x08000C10 gives 0x08000C00. The divisor is never 0, since SetPageSize stores
    // 0 as 1.
    return AddrPocz + FPageSize * ((addr - AddrPocz) / FPageSize);
}

void TFlashInfo::ZapiszDoXML(xml::TqvXMLNode& nM) const
{
    nM.ByName(QStringLiteral("AddrPocz")).SetValueInt(AddrPocz);
    nM.ByName(QStringLiteral("PageSize")).SetValueInt(FPageSize);
}

void TFlashInfo::CzytajZXML(const xml::TqvXMLNode& nM)
{
    Clear();
    AddrPocz = uint32_t(nM.NodeValueDf(QStringLiteral("AddrPocz"), int64_t(AddrPocz)));
    SetPageSize(uint16_t(nM.NodeValueDf(QStringLiteral("PageSize"), int64_t(FPageSize))));
}

void TBloki::Delete(int i)
{
    if (i >= 0 && i < Count())
        FItems.erase(FItems.begin() + i);
}

void TBloki::SortujPoAdresach()
{
    // Hex files come sorted; a selection sort leaves a sorted list as it is, so that
    // case skips the quadratic walk.
    const auto byAddress = [](const TBlok& a, const TBlok& b) { return a.Adres < b.Adres; };
    if (std::is_sorted(FItems.begin(), FItems.end(), byAddress))
        return;
    for (size_t i = 0; i + 1 < FItems.size(); ++i) {
        size_t lowest = i;
        for (size_t k = i + 1; k < FItems.size(); ++k)
            if (FItems[k].Adres < FItems[lowest].Adres)
                lowest = k;
        // The swap can reorder blocks with equal addresses: 5a, 5b, 3 becomes 3, 5b, 5a. This
        // decides which of them wins when they overlap.
        if (lowest != i)
            std::swap(FItems[i], FItems[lowest]);
    }
}

void TBloki::Kompaktuj()
{
    SortujPoAdresach();
    std::vector<TBlok> merged;
    for (TBlok& d : FItems) {
        // Only a real gap starts a new block; a block beginning exactly at End() is joined to the
        // previous one.
        if (merged.empty() || uint64_t(d.Adres) > merged.back().End()) {
            merged.push_back(std::move(d));
            continue;
        }
        TBlok& tmp = merged.back();
        if (d.Adres < tmp.Adres)
            throw std::logic_error(
                "Tpf_Firmware.TProgBloki.Kompaktuj: \"d.Adres < tmp.Adres\" - to nigdy nie może "
                "wystąpić!!!");
        // An empty block that touches or lies within the merged one is dropped here, while one
        // beyond a gap was already kept above.
        if (d.Dane.empty())
            continue;
        if (uint64_t(d.Adres) == tmp.End()) {
            tmp.Dane.insert(tmp.Dane.end(), d.Dane.begin(), d.Dane.end());
            continue;
        }
        // The overlap is overwritten and the block grows only if needed: 16 bytes at 0x100
        // followed by 16 at 0x108 give offset 8 and a merged size of 24.
        const size_t offset = d.Adres - tmp.Adres;
        if (offset + d.Dane.size() > tmp.Dane.size())
            tmp.Dane.resize(offset + d.Dane.size());
        std::copy(d.Dane.begin(), d.Dane.end(), tmp.Dane.begin() + ptrdiff_t(offset));
    }
    FItems = std::move(merged);
}

void TBloki::UsunPuste()
{
    std::erase_if(FItems, [](const TBlok& b) { return b.Empty(); });
}

void TBloki::PodzielNaStrony(const TFlashInfo& fi)
{
    if (FItems.empty())
        return;
    SortujPoAdresach();
    const uint32_t pageSize = fi.PageSize();
    std::vector<uint32_t> pages;
    for (const TBlok& b : FItems) {
        uint64_t offset = 0;
        // Visits each page the block touches once. With AddrPocz 0 and pages of 0x400, 0x20 bytes
        // at 0x3F0 yield page 0, then step 0x10 to page 0x400, and the next step passes the end.
        while (offset < b.Dane.size()) {
            const auto addr = uint32_t(b.Adres + offset);
            pages.push_back(fi.PageOf(addr));
            // On to the first byte of the next page.
            offset += pageSize - (addr - fi.AddrPocz) % pageSize;
        }
    }
    // Neighbouring blocks may share a page, so duplicates are removed to leave one block per page.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());

    // The pages go into a separate list because WydzielDane still reads the old blocks from
    // FItems.
    std::vector<TBlok> paged;
    paged.reserve(pages.size());
    for (const uint32_t page : pages)
        paged.push_back({page, WydzielDane(page, uint16_t(pageSize), 0xFF)});
    FItems = std::move(paged);
}

namespace {

// A range of the 32-bit address space, cut in two where it runs past 0xFFFFFFFF and
// continues from 0. `offset` counts from the range's first byte.
struct Piece
{
    uint64_t start;
    uint64_t end;
    uint64_t offset;
};

// For start 0xFFFFFFF0 and length 0x20 the pieces are 0xFFFFFFF0 up to 2^32 at offset 0, and 0 up
// to 0x10 at offset 0x10. Without a wrap the second piece is empty and the caller's overlap test
// skips it.
std::array<Piece, 2> Wrapped(uint32_t start, uint64_t length)
{
    constexpr uint64_t kTop = uint64_t(1) << 32;
    const uint64_t end = uint64_t(start) + length;
    if (end <= kTop)
        return {Piece{start, end, 0}, Piece{0, 0, 0}};
    return {Piece{start, kTop, 0}, Piece{0, end - kTop, kTop - start}};
}

} // namespace

TListaByte TBloki::WydzielDane(uint32_t Adres, uint16_t IleDanych, uint8_t EmptyFill) const
{
    // Page addresses are counted modulo 2^32, so a page may run past the top of the
    // address space into its bottom; block bytes are taken the same way.
    TListaByte out(IleDanych, EmptyFill);
    const auto window = Wrapped(Adres, IleDanych);
    // Blocks are copied in list order, which is what makes a later block overwrite an earlier one.
    for (const TBlok& b : FItems) {
        for (const Piece& bp : Wrapped(b.Adres, b.Dane.size())) {
            for (const Piece& wp : window) {
                const uint64_t lo = std::max(bp.start, wp.start);
                const uint64_t hi = std::min(bp.end, wp.end);
                if (lo >= hi)
                    continue;
                // Both positions are measured from the start of the overlap. For 0x40 bytes at
                // 0x100 and a window at 0x120, copying starts at block byte 0x20 and output byte
                // 0.
                const auto src = b.Dane.begin() + ptrdiff_t(bp.offset + (lo - bp.start));
                std::copy(src, src + ptrdiff_t(hi - lo), out.begin() + ptrdiff_t(wp.offset + (lo - wp.start)));
            }
        }
    }
    return out;
}

// Gaps are not counted, and bytes covered by two overlapping blocks count twice.
uint32_t TBloki::FlashSize() const
{
    uint32_t sum = 0;
    for (const TBlok& b : FItems)
        sum += uint32_t(b.Dane.size());
    return sum;
}

void TBloki::ZapiszDoXML(xml::TqvXMLNode& nM) const
{
    nM.Clear();
    for (const TBlok& b : FItems)
        b.ZapiszDoXML(*nM.Append(QStringLiteral("blok")));
}

void TBloki::CzytajZXML(const xml::TqvXMLNode& nM, uint64_t* zerosLeft)
{
    // Used only when the caller passes no allowance; passing the same counter to several calls
    // makes their lists share one limit.
    uint64_t own = kMaxPackagePadding;
    // The old list is gone before parsing starts, so if a block throws, the list holds just the
    // blocks read before it.
    FItems.clear();
    for (const auto& child : nM.Children()) {
        TBlok b;
        b.CzytajZXML(*child, zerosLeft != nullptr ? zerosLeft : &own);
        FItems.push_back(std::move(b));
    }
    UsunPuste();
}

} // namespace klv05::firmware
