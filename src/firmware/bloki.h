#ifndef KLV05_FIRMWARE_BLOKI_H
#define KLV05_FIRMWARE_BLOKI_H

// Memory blocks of a firmware package: a block is an address and its bytes; a list of
// blocks is a sparse memory image that can be merged, cut into flash pages, read from
// Intel HEX and written out as a binary image.

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

class QIODevice;

namespace klv05::xml {
class TqvXMLNode;
}

namespace klv05::firmware {

using TListaByte = std::vector<uint8_t>;

// Largest flash page the bootloader can be sent: the page write carries its 4-byte address
// and the page in one request with a 2-byte length field (at most 65535 data bytes).
inline constexpr uint16_t kMaxPageSize = 0xFFFF - 4;

// Largest Intel HEX file read: the text of a flash image far larger than the module's.
inline constexpr qint64 kMaxHexFileBytes = qint64(16) << 20;

// A `Dane` element may claim more bytes than it carries; the rest reads as zeros, but at
// most this many, so a damaged count cannot make a reader allocate gigabytes.
inline constexpr uint32_t kMaxBlokPadding = 64u * 1024;
// The zeros all blocks of one package may add together. Many small blocks each claiming
// their 64 KiB would otherwise still ask for gigabytes; a package that claims more is
// refused (xml::XmlError). Eight times the module's whole flash.
inline constexpr uint64_t kMaxPackagePadding = 1024u * 1024;

struct TBlok
{
    uint32_t Adres = 0;
    TListaByte Dane;

    void Clear();
    bool Empty() const { return Dane.empty(); }
    // One past the last byte, in 64 bits (a block may reach past 4 GiB).
    uint64_t End() const { return uint64_t(Adres) + Dane.size(); }

    // nM is the "blok" element: attribute Adres and, when there is data, a byte-data
    // child "Dane" with its count in attribute "ile".
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    // The zeros added for a count beyond the data are taken from *zerosLeft when given;
    // more than it holds throws xml::XmlError (Conversion).
    void CzytajZXML(const xml::TqvXMLNode& nM, uint64_t* zerosLeft = nullptr);

    // Address AAdres; data: the 32-bit little-endian count of the bytes that follow, then
    // the bytes from the stream's position to its end (from the whole file). false when
    // the file cannot be read (the block is then unchanged).
    bool ImportujZasob(const QString& NazwaPliku, uint32_t AAdres);
    void ImportujZasob(QIODevice& str, uint32_t AAdres);
};

// Flash geometry of one data set.
class TFlashInfo
{
public:
    TFlashInfo() = default;
    // AddrPocz 0, PageSize 1.
    void Clear();

    uint32_t AddrPocz = 0;
    uint16_t PageSize() const { return FPageSize; }
    // 0 is stored as 1.
    void SetPageSize(uint16_t v) { FPageSize = v == 0 ? 1 : v; }
    // The first address of the page that holds `addr` (32-bit arithmetic).
    uint32_t PageOf(uint32_t addr) const;

    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    void CzytajZXML(const xml::TqvXMLNode& nM);

private:
    uint16_t FPageSize = 1;
};

// An ordered list of blocks. Where blocks overlap, the one later in the list wins
// (WydzielDane, EksportujDoBIN, ZnajdzWDanych); Kompaktuj sorts first, so there the
// order after sorting counts.
class TBloki
{
public:
    int Count() const { return int(FItems.size()); }
    TBlok& operator[](int i) { return FItems[size_t(i)]; }
    const TBlok& operator[](int i) const { return FItems[size_t(i)]; }
    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }
    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }
    void Add(TBlok b) { FItems.push_back(std::move(b)); }
    void Add(uint32_t Adres, TListaByte Dane) { FItems.push_back({Adres, std::move(Dane)}); }
    void Delete(int i);
    void Clear() { FItems.clear(); }

    void Assign(const TBloki& src) { FItems = src.FItems; }

    // Replaces the list with the data records of an Intel HEX file. Lines that are not
    // records or fail their checksum are skipped; the end-of-file record stops reading.
    // false (and an empty list) when the file cannot be read or is larger than
    // kMaxHexFileBytes; *why then says which.
    bool CzytajZHex(const QString& NazwaPliku, QString* why = nullptr);
    // The same from the file's bytes.
    void ReadHexText(QByteArrayView text);

    // Selection sort on Adres, ascending.
    void SortujPoAdresach();
    // Sorts, then merges adjacent and overlapping blocks (later blocks written over
    // earlier ones). Throws std::logic_error on an internal inconsistency.
    void Kompaktuj();
    // Deletes every block without data.
    void UsunPuste();
    // Sorts, then replaces the list by one block per flash page touched by data, each
    // exactly PageSize bytes, 0xFF where there is no data.
    void PodzielNaStrony(const TFlashInfo& fi);

    // IleDanych bytes from Adres; EmptyFill where no block has data. Addresses count
    // modulo 2^32 here, as page addresses do: bytes past 0xFFFFFFFF are those from 0.
    TListaByte WydzielDane(uint32_t Adres, uint16_t IleDanych, uint8_t EmptyFill) const;
    // Sum of the data lengths.
    uint32_t FlashSize() const;

    // The image from the lowest block address to the highest block end, 0xFF in the
    // gaps; pPrzes receives the lowest address. An empty list writes nothing (the file
    // is created empty). false when the file or stream cannot be written.
    bool EksportujDoBIN(const QString& NazwaPliku, uint64_t* pPrzes = nullptr) const;
    bool EksportujDoBIN(QIODevice& ms, uint64_t* pPrzes = nullptr) const;
    // One block at Przes (its low 32 bits) with the bytes from the stream's position on.
    void ImportujZBIN(QIODevice& ms, uint64_t Przes);

    // Address of the first occurrence of the bytes in the image (as EksportujDoBIN would
    // write it); 0 when absent or empty. The text is taken as its ANSI bytes.
    uint64_t ZnajdzWDanych(const QString& text) const;
    uint64_t ZnajdzWDanych(std::span<const uint8_t> tab) const;

    // nM gets one "blok" per block (cleared first).
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    // Every child of nM, whatever its name, is a block; blocks without data are dropped.
    // The blocks' zeros together come from *zerosLeft (kMaxPackagePadding when none is
    // given); more throws xml::XmlError (Conversion).
    void CzytajZXML(const xml::TqvXMLNode& nM, uint64_t* zerosLeft = nullptr);

private:
    std::vector<TBlok> FItems;
};

} // namespace klv05::firmware

#endif
