/*
 * Clears, copies, sums and prints packets, keeps lists of them on the heap, and wraps one packet
 * inside another for a gateway. Copying, summing and printing stop at IleDanych, and the writers
 * zero what a longer earlier content left behind it, which the used-bytes operations rely on.
 * Setting data leaves crc alone, so UstawCrc comes last, after address, command, length and data.
 * Tunnelling does this for the outer packet and passes the inner crc through unchecked both ways.
 */
#include "protocol/paczka.h"

#include "protocol/commands.h"
#include "protocol/protocol_error.h"

#include <algorithm>
#include <cstring>

namespace klv05::protocol {

void TPaczka::Clear()
{
    Clear_Data();
    typ = TTypPaczki::tpNorm;
    typOdp = TTypOdp::toAuto;
    Data = 0;
}

void TPaczka::Clear_Data()
{
    Adres = 0;
    Komenda = 0;
    IleDanych = 0;
    Dane.fill(0);
    crc = 0;
}

void TPaczka::Clear_DataUsed()
{
    // IleDanych is the count to wipe, so it is zeroed only after the memset; the other way round
    // the old data would stay behind.
    std::memset(Dane.data(), 0, IleDanych);
    Adres = Komenda = crc = 0;
    IleDanych = 0;
}

void TPaczka::AssignUsed(const TPaczka& src)
{
    // memcpy must not be given overlapping ranges, which self-assignment would do.
    if (this == &src)
        return;
    // With 10 bytes here and 4 in src, bytes 4 to 9 are zeroed and the copy below overwrites 0 to
    // 3. This needs the old IleDanych, so it runs before the new count is stored.
    if (IleDanych > src.IleDanych)
        std::memset(Dane.data() + src.IleDanych, 0, IleDanych - src.IleDanych);
    std::memcpy(Dane.data(), src.Dane.data(), src.IleDanych);
    Adres = src.Adres;
    Komenda = src.Komenda;
    IleDanych = src.IleDanych;
    crc = src.crc;
    typ = src.typ;
    typOdp = src.typOdp;
    Data = src.Data;
}

uint8_t TPaczka::PodajCRC() const
{
    // Both length bytes are added even for tpNorm, where a count up to 255 adds 0 for the high
    // one. Address 0x10, command 0xF5 and data 0x80 0x90 give 0x10 + 0xF5 + 2 + 0 + 0x110 = 0x217,
    // kept as 0x17.
    unsigned sum = Adres + Komenda + (IleDanych & 0xFF) + (IleDanych >> 8);
    for (std::size_t i = 0; i < IleDanych; ++i)
        sum += Dane[i];
    return static_cast<uint8_t>(sum);
}

bool TPaczka::Rekord_Podaj(std::span<uint8_t> rec, bool AkceptujGdyMniejsze) const
{
    if (rec.size() <= IleDanych) {
        std::copy_n(Dane.begin(), rec.size(), rec.begin());
        return true;
    }
    if (!AkceptujGdyMniejsze)
        return false;
    std::fill(rec.begin(), rec.end(), uint8_t{0});
    std::copy_n(Dane.begin(), IleDanych, rec.begin());
    return true;
}

bool TPaczka::Rekord_Podaj(void* ptr, uint16_t Size, bool AkceptujGdyMniejsze) const
{
    return Rekord_Podaj(std::span<uint8_t>(static_cast<uint8_t*>(ptr), Size),
                        AkceptujGdyMniejsze);
}

void TPaczka::Rekord_Ustaw(std::span<const uint8_t> rec)
{
    // The test comes before any change, so a throw leaves the packet as it was. The limit is set
    // by the 16-bit IleDanych; Dane itself has one byte more.
    if (rec.size() > 0xFFFF)
        throw ProtocolError(QStringLiteral("Rekord_Ustaw: Size > 65535!"));
    // Bytes of a longer earlier content must not linger behind the new count.
    if (rec.size() < IleDanych)
        std::fill(Dane.begin() + static_cast<std::ptrdiff_t>(rec.size()),
                  Dane.begin() + IleDanych, uint8_t{0});
    IleDanych = static_cast<uint16_t>(rec.size());
    std::copy(rec.begin(), rec.end(), Dane.begin());
}

void TPaczka::Rekord_Ustaw(const void* ptr, uint16_t Size)
{
    Rekord_Ustaw(std::span<const uint8_t>(static_cast<const uint8_t*>(ptr), Size));
}

QString TPaczka::ToString() const
{
    QString s = QString::asprintf(typ == TTypPaczki::tp2b ? "%02X %02X %04X" : "%02X %02X %02X",
                                  Adres, Komenda, IleDanych);
    // The monitor shows packets of up to 64 KiB: no formatting call per byte.
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const qsizetype head = s.size();
    s.resize(head + qsizetype(IleDanych) * 3);
    // Taken after resize, which may move the text to a new buffer. Three characters per byte fill
    // the added room exactly.
    QChar* out = s.data() + head;
    for (std::size_t i = 0; i < IleDanych; ++i) {
        *out++ = u' ';
        *out++ = kHex[Dane[i] >> 4];
        *out++ = kHex[Dane[i] & 0x0F];
    }
    s += QString::asprintf(" [%02X]", crc);
    return s;
}

void TPaczkiList::Add(const TPaczka& p)
{
    // Each packet has its own allocation, so a pointer from At survives growth of the vector and
    // ends only when its element is deleted or the list is cleared or destroyed.
    FItems.push_back(std::make_unique<TPaczka>(p));
}

void TPaczkiList::AddRange(std::span<const TPaczka> packets)
{
    for (const TPaczka& p : packets)
        Add(p);
}

void TPaczkiList::Delete(int32_t index)
{
    if (IndexOK(index))
        FItems.erase(FItems.begin() + index);
}

TPaczki TPaczkiList::AsArray() const
{
    TPaczki result;
    result.reserve(FItems.size());
    for (const auto& p : FItems)
        result.push_back(*p);
    return result;
}

TPaczka TPaczkiList::GetPaczka(int32_t index) const
{
    if (IndexOK(index))
        return *FItems[static_cast<std::size_t>(index)];
    return TPaczka{};
}

void TPaczkiList::SetPaczka(int32_t index, const TPaczka& p)
{
    if (IndexOK(index))
        *FItems[static_cast<std::size_t>(index)] = p;
}

const TPaczka* TPaczkiList::At(int32_t index) const
{
    return IndexOK(index) ? FItems[static_cast<std::size_t>(index)].get() : nullptr;
}

QString PodajTekstEventu(TQVAdrISEventSt Event)
{
    switch (Event) {
    case TQVAdrISEventSt::aeAnswer:
        return QStringLiteral("OK");
    case TQVAdrISEventSt::aeTimeOut:
        return QStringLiteral("Time Out");
    case TQVAdrISEventSt::aeRxdError:
        return QStringLiteral("Rxd Error");
    case TQVAdrISEventSt::aeZlyAddr:
        return QStringLiteral("Adr Error");
    case TQVAdrISEventSt::aeNieZnam:
        return QStringLiteral("Komenda nieznana");
    case TQVAdrISEventSt::aePrzerwano:
        return QStringLiteral("Przerwano");
    case TQVAdrISEventSt::aeBroadcastSent:
        return QStringLiteral("Wysłano broadcast");
    case TQVAdrISEventSt::aeError:
        return QStringLiteral("Błąd");
    }
    return QString();
}

namespace {

// Inner frame kinds in a tunnelled packet.
constexpr uint8_t kSlaveRodzajNorm = 2;
constexpr uint8_t kSlaveRodzaj2b = 3;

// The gateway's result codes, by value.
constexpr TQVAdrISEventSt kSlaveResults[] = {
    TQVAdrISEventSt::aeAnswer,  TQVAdrISEventSt::aeTimeOut,       TQVAdrISEventSt::aeRxdError,
    TQVAdrISEventSt::aeZlyAddr, TQVAdrISEventSt::aeNieZnam,       TQVAdrISEventSt::aeBroadcastSent,
    TQVAdrISEventSt::aeError,
};

} // namespace

TPaczka SLAVE_KodujPaczke(uint8_t AdresMaster, uint8_t AdresSlave, uint8_t Grupa,
                          const TPaczka& PaczkaDoSlave)
{
    const bool dwa = PaczkaDoSlave.typ == TTypPaczki::tp2b;
    // A 1-byte inner length carries at most 255 bytes, exactly as on the wire; a 2-byte
    // one must leave room for the 8 bytes of tunnel header and inner crc.
    std::size_t m = PaczkaDoSlave.IleDanych;
    if (!dwa)
        m = std::min<std::size_t>(m, 255);
    else if (m > 0xFFFF - 8)
        throw ProtocolError(QStringLiteral("SLAVE_KodujPaczke: IleDanych > 65527!"));

    TPaczka p;
    p.Adres = AdresMaster;
    p.Komenda = cmd::Slave;
    p.typ = TTypPaczki::tp2b;
    auto* d = p.Dane.data();
    d[0] = AdresSlave;
    d[1] = Grupa;
    d[2] = dwa ? kSlaveRodzaj2b : kSlaveRodzajNorm;
    d[3] = PaczkaDoSlave.Adres;
    d[4] = PaczkaDoSlave.Komenda;
    // A length of 300 goes as 0x2C here and 0x01 in the extra byte for tp2b, so the inner data
    // starts at 6 or 7.
    d[5] = static_cast<uint8_t>(m);
    std::size_t pos = 6;
    if (dwa)
        d[pos++] = static_cast<uint8_t>(m >> 8);
    std::memcpy(d + pos, PaczkaDoSlave.Dane.data(), m);
    pos += m;
    d[pos++] = PaczkaDoSlave.crc;
    // Three tp2b data bytes make 7 + 3 + 1 = 11; the largest accepted length, 65527, makes exactly
    // 65535.
    p.IleDanych = static_cast<uint16_t>(pos);
    p.UstawCrc();
    return p;
}

void SLAVE_DekodujPaczke(const TPaczka& Paczka, TPaczka& PaczkaSlave, TQVAdrISEventSt& ev,
                         bool Paczka2b)
{
    // Defaults come first so that the early return leaves a defined result. PaczkaSlave must be a
    // different object from Paczka, because Clear would wipe the input.
    ev = TQVAdrISEventSt::aePrzerwano;
    PaczkaSlave.Clear();
    if (Paczka.IleDanych < 5)
        return;
    // The inner length is the gateway's word; bytes it announces beyond the outer data
    // area read as 0 rather than past the end.
    const auto byteAt = [&](std::size_t i) -> uint8_t {
        return i < kDataSize ? Paczka.Dane[i] : uint8_t{0};
    };
    const uint8_t code = byteAt(0);
    // Codes are positions in the table, not ordinals: code 5 gives aeBroadcastSent, whose ordinal
    // is 6.
    if (code < std::size(kSlaveResults))
        ev = kSlaveResults[code];
    PaczkaSlave.Adres = byteAt(1);
    PaczkaSlave.Komenda = byteAt(2);
    std::size_t start = 4;
    if (Paczka2b) {
        PaczkaSlave.IleDanych = static_cast<uint16_t>(byteAt(3) | (byteAt(4) << 8));
        PaczkaSlave.typ = TTypPaczki::tp2b;
        start = 5;
    } else {
        PaczkaSlave.IleDanych = byteAt(3);
    }
    // An announced 65535 behind a 5-byte header copies 65531 bytes; the last 4 keep the zeros from
    // Clear, while IleDanych still holds the announced value.
    const std::size_t n = std::min<std::size_t>(PaczkaSlave.IleDanych, kDataSize - start);
    std::memcpy(PaczkaSlave.Dane.data(), Paczka.Dane.data() + start, n);
    // Stored without a check; CrcOK on PaczkaSlave tells whether it matches.
    PaczkaSlave.crc = byteAt(start + PaczkaSlave.IleDanych);
}

} // namespace klv05::protocol
