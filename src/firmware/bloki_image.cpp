// The memory image of a block list: what EksportujDoBIN writes and ZnajdzWDanych searches.
// Blocks may lie far apart (a program at 0x08000000 and option bytes at 0x1FFFF800), so
// the image is walked as runs of block data and gaps, never built whole in memory.

#include "firmware/bloki.h"

#include "xml/ansi_codepage.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <functional>
#include <map>

namespace klv05::firmware {

namespace {

// Bytes [start, end) of the image come from `blok`.
struct Run
{
    uint64_t start;
    uint64_t end;
    const TBlok* blok;
};

struct Image
{
    uint64_t lo = 0;
    uint64_t hi = 0;
    std::vector<Run> runs; // ascending, disjoint
};

// Later blocks win: paint from the last block back, each taking only what no later
// block has taken.
Image Paint(const TBloki& bloki)
{
    Image image;
    if (bloki.Count() == 0)
        return image;
    image.lo = UINT64_MAX;
    for (const TBlok& b : bloki) {
        image.lo = std::min<uint64_t>(image.lo, b.Adres);
        image.hi = std::max(image.hi, b.End());
    }
    std::map<uint64_t, uint64_t> taken; // start -> end, disjoint and merged
    for (int i = bloki.Count() - 1; i >= 0; --i) {
        const TBlok& b = bloki[i];
        if (b.Empty())
            continue;
        const uint64_t a = b.Adres;
        const uint64_t e = b.End();
        auto it = taken.upper_bound(a);
        if (it != taken.begin() && std::prev(it)->second > a)
            --it;
        uint64_t pos = a;
        for (; pos < e; ++it) {
            if (it == taken.end() || it->first >= e) {
                image.runs.push_back({pos, e, &b});
                break;
            }
            if (it->first > pos)
                image.runs.push_back({pos, it->first, &b});
            pos = std::max(pos, it->second);
        }
        uint64_t lo = a;
        uint64_t hi = e;
        auto m = taken.lower_bound(a);
        if (m != taken.begin() && std::prev(m)->second >= a)
            --m;
        while (m != taken.end() && m->first <= hi) {
            lo = std::min(lo, m->first);
            hi = std::max(hi, m->second);
            m = taken.erase(m);
        }
        taken[lo] = hi;
    }
    std::sort(image.runs.begin(), image.runs.end(),
              [](const Run& x, const Run& y) { return x.start < y.start; });
    return image;
}

const char* RunData(const Run& r)
{
    return reinterpret_cast<const char*>(r.blok->Dane.data()) + (r.start - r.blok->Adres);
}

bool WriteFill(QIODevice& out, uint64_t count)
{
    static const QByteArray chunk(64 * 1024, char(0xFF));
    while (count > 0) {
        const auto n = qint64(std::min<uint64_t>(count, uint64_t(chunk.size())));
        if (out.write(chunk.constData(), n) != n)
            return false;
        count -= uint64_t(n);
    }
    return true;
}

} // namespace

bool TBloki::EksportujDoBIN(QIODevice& ms, uint64_t* pPrzes) const
{
    const Image image = Paint(*this);
    if (pPrzes != nullptr)
        *pPrzes = image.lo;
    uint64_t pos = image.lo;
    for (const Run& r : image.runs) {
        const auto n = qint64(r.end - r.start);
        if (!WriteFill(ms, r.start - pos) || ms.write(RunData(r), n) != n)
            return false;
        pos = r.end;
    }
    return WriteFill(ms, image.hi - pos);
}

bool TBloki::EksportujDoBIN(const QString& NazwaPliku, uint64_t* pPrzes) const
{
    QFile file(NazwaPliku);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return EksportujDoBIN(file, pPrzes) && file.flush();
}

void TBloki::ImportujZBIN(QIODevice& ms, uint64_t Przes)
{
    const QByteArray bytes = ms.readAll();
    FItems.clear();
    FItems.push_back({uint32_t(Przes), TListaByte(bytes.begin(), bytes.end())});
}

uint64_t TBloki::ZnajdzWDanych(const QString& text) const
{
    const QByteArray bytes = xml::EncodeAnsi(text);
    return ZnajdzWDanych(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
}

uint64_t TBloki::ZnajdzWDanych(std::span<const uint8_t> tab) const
{
    if (tab.empty())
        return 0;
    // A copy of the image in which every gap longer than twice the sequence is cut to
    // its first and last `len` bytes: each window of `len` bytes in the copy is a window
    // of the image, and their order is kept, so the first hit is the image's first.
    const uint64_t len = tab.size();
    const Image image = Paint(*this);
    std::vector<uint8_t> copy;
    std::vector<std::pair<size_t, uint64_t>> where; // offset in the copy -> address
    auto addGap = [&](uint64_t from, uint64_t to) {
        if (to <= from)
            return;
        if (to - from <= 2 * len) {
            where.emplace_back(copy.size(), from);
            copy.insert(copy.end(), size_t(to - from), 0xFF);
            return;
        }
        where.emplace_back(copy.size(), from);
        copy.insert(copy.end(), size_t(len), 0xFF);
        where.emplace_back(copy.size(), to - len);
        copy.insert(copy.end(), size_t(len), 0xFF);
    };
    uint64_t pos = image.lo;
    for (const Run& r : image.runs) {
        addGap(pos, r.start);
        where.emplace_back(copy.size(), r.start);
        const auto* data = reinterpret_cast<const uint8_t*>(RunData(r));
        copy.insert(copy.end(), data, data + (r.end - r.start));
        pos = r.end;
    }
    addGap(pos, image.hi);

    const auto hit = std::search(copy.begin(), copy.end(),
                                 std::boyer_moore_horspool_searcher(tab.begin(), tab.end()));
    if (hit == copy.end())
        return 0;
    const auto offset = size_t(hit - copy.begin());
    const auto seg = std::prev(std::upper_bound(
        where.begin(), where.end(), offset,
        [](size_t o, const std::pair<size_t, uint64_t>& w) { return o < w.first; }));
    return seg->second + (offset - seg->first);
}

} // namespace klv05::firmware
