#ifndef KLV05_PROTOCOL_PACZKA_H
#define KLV05_PROTOCOL_PACZKA_H

#include "framework/datetime.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace klv05::xml {
class TqvXMLNode;
}

namespace klv05::protocol {

// Width of the length field of a frame: 1 byte (tpNorm) or 2 bytes little-endian (tp2b).
enum class TTypPaczki : uint8_t { tpNorm = 0, tp2b = 1 };

// Which length-field width a request expects in its answer.
enum class TTypOdp : uint8_t { toAuto = 0, toNorm = 1, to2b = 2 };

// Result of one exchange. The ordinals index the link's counters.
enum class TQVAdrISEventSt : uint8_t {
    aeAnswer = 0,
    aeTimeOut = 1,
    aeRxdError = 2,
    aeZlyAddr = 3,
    aeNieZnam = 4,
    aePrzerwano = 5,
    aeBroadcastSent = 6,
    aeError = 7,
};
inline constexpr int kEventStCount = 8;
using PQVAdrISEventSt = TQVAdrISEventSt*;

// Which answer addresses a request to address A accepts.
enum class TQVAdrISAdresRcv : uint8_t {
    arTakiSamJakWyslano = 0, // A only
    arUstNajstarszyBit = 1,  // A | 0x80 only (devices answer with the top bit set)
    arObojetne = 2,          // either
};

inline constexpr uint8_t kBroadcastAddress = 0xAA;  // no answer awaited
inline constexpr uint8_t kWildcardAddress = 0xAB;   // an answer from any address is accepted
inline constexpr uint8_t kBootloaderAddress = 0x7F; // bootloader information request

// Answer status byte (Komenda of an answer).
inline constexpr uint8_t kStsRefusal = 0x80; // refused: with data an error, without unknown
inline constexpr uint8_t kSts2b = 0x40;     // answer carries a 2-byte length field
inline constexpr uint8_t kStsWork = 0x20;
inline constexpr uint8_t kSts10 = 0x10;
inline constexpr uint8_t kSts08 = 0x08;
inline constexpr uint8_t kSts04 = 0x04;
inline constexpr uint8_t kStsReset = 0x02;
inline constexpr uint8_t kStsError = 0x01;

inline constexpr std::size_t kDataSize = 65536;
using TDane = std::array<uint8_t, kDataSize>;

// The longest frame (2-byte length, 65535 data bytes) is 65540 bytes; the receive buffer
// of one exchange (TPaczkaBuf) keeps a few bytes of slack behind it.
inline constexpr std::size_t kMaxFrameSize = 65540;
inline constexpr std::size_t kPacketBufSize = 65547;

struct TAdrISRec_Info;
struct TAdrISRec_Info2;
struct TAdrISRec_LdrInfo;
struct TAdrISRec_RTC_DT;
struct TAdrISRec_ProgInfo;
struct TAdrISRec_DevInfo;
struct TAdrISRec_ProgOKData;
struct TAdrISRec_ProgDevInfo;
struct TAdrISRec_UserData;
struct TAdrISRec_AdrIS_MyData;
struct TAdrISRec_APIInfo;
struct TAdrISRec_DistribInfo;

// One AdrIS packet, request or answer.
//
// A TPaczka is a plain value of about 64 KiB (the data area holds 65536 bytes so that a
// 2-byte-length packet can carry 65535). Returning one by value and keeping one on the
// main thread's stack is fine. Anything that queues packets or hands them between threads
// holds them on the heap: std::unique_ptr<TPaczka> (std::make_unique<TPaczka>(p)), a
// TPaczkiList, or a member of a heap-allocated object. Never put several on a worker
// thread's stack.
//
// Builders, the frame receiver and the decoders leave the bytes of Dane behind IleDanych
// zero; CzytajZXML takes every byte its text holds, whatever IleDanych says.
struct TPaczka
{
    uint8_t Adres = 0;   // request: destination; answer: address the device answered with
    uint8_t Komenda = 0; // request: command code; answer: status byte (kSts... bits)
    uint16_t IleDanych = 0;
    TDane Dane{};
    uint8_t crc = 0;
    TTypPaczki typ = TTypPaczki::tpNorm; // width used when sent / seen on the wire
    TTypOdp typOdp = TTypOdp::toAuto;    // request only: expected answer width
    int32_t Data = 0;                    // caller's tag, never sent; copied into the answer

    // Everything 0, typ tpNorm, typOdp toAuto.
    void Clear();
    // Adres, Komenda, IleDanych, Dane and crc to 0; typ, typOdp and Data stay.
    void Clear_Data();

    // For packets known to keep the zero-behind-IleDanych rule: the same results as
    // Clear_Data and as assignment, touching only the used bytes rather than 64 KiB. Any
    // source may be given to AssignUsed; only its used bytes are taken.
    void Clear_DataUsed();
    void AssignUsed(const TPaczka& src);

    // 8-bit sum of Adres, Komenda, both bytes of IleDanych and the data bytes.
    uint8_t PodajCRC() const;
    void UstawCrc() { crc = PodajCRC(); }
    bool CrcOK() const { return crc == PodajCRC(); }

    // First data byte of a refusal, 0 without data.
    uint8_t ErrorCode() const { return IleDanych > 0 ? Dane[0] : 0; }
    bool Sts_Error() const { return (Komenda & kStsError) != 0; }
    bool Sts_Reset() const { return (Komenda & kStsReset) != 0; }
    bool Sts_04() const { return (Komenda & kSts04) != 0; }
    bool Sts_08() const { return (Komenda & kSts08) != 0; }
    bool Sts_10() const { return (Komenda & kSts10) != 0; }
    bool Sts_Work() const { return (Komenda & kStsWork) != 0; }

    // The data as a view of IleDanych bytes.
    std::span<const uint8_t> Bytes() const { return {Dane.data(), IleDanych}; }

    // Copies the answer data into a caller's record of rec.size() bytes. A record longer
    // than the data is refused (false, record untouched) unless AkceptujGdyMniejsze, in
    // which case it is zero-filled and the data copied over its start.
    bool Rekord_Podaj(std::span<uint8_t> rec, bool AkceptujGdyMniejsze = false) const;
    bool Rekord_Podaj(void* ptr, uint16_t Size, bool AkceptujGdyMniejsze = false) const;
    // IleDanych := record size, data := record bytes; crc is left alone. A record of more
    // than 65535 bytes throws ProtocolError.
    void Rekord_Ustaw(std::span<const uint8_t> rec);
    void Rekord_Ustaw(const void* ptr, uint16_t Size);

    // Answer data into device records (records.h). Each returns false for an answer that
    // is too short (and, for the identity block, for a bad checksum), leaving a cleared
    // record.
    bool DekodujRec_Info(TAdrISRec_Info& rec) const;
    bool DekodujRec_Info2(TAdrISRec_Info2& rec, uint8_t Offset = 0) const;
    bool DekodujRec_LdrInfo(TAdrISRec_LdrInfo& rec) const;
    bool DekodujRec_RTC_Data(TAdrISRec_RTC_DT& rec) const;
    bool DekodujRec_RTC_Data(framework::TDateTime& DateTime) const;
    bool DekodujRec_ProgInfo(TAdrISRec_ProgInfo& rec) const;
    bool DekodujRec_DevInfo(TAdrISRec_DevInfo& rec) const;
    bool DekodujRec_ProgOKData(TAdrISRec_ProgOKData& rec, TQVAdrISEventSt ev) const;
    bool DekodujRec_ProgDevInfo(TAdrISRec_ProgDevInfo& rec) const;
    bool DekodujRec_UserData(TAdrISRec_UserData& rec) const;
    bool DekodujRec_myData(TAdrISRec_AdrIS_MyData& rec) const;
    bool DekodujRec_APIInfo(TAdrISRec_APIInfo& rec) const;
    bool DekodujRec_DistribInfo(TAdrISRec_DistribInfo& rec, TQVAdrISEventSt ev) const;

    // XML form (record_xml.cpp): children Adres, Komenda, IleDanych, Dane, crc, typ,
    // typOdp, Data. A null node writes nothing / reads a cleared packet.
    void ZapiszDoXML(xml::TqvXMLNode* Node) const;
    void CzytajZXML(xml::TqvXMLNode* Node);

    // "05 F5 01 00 [FB]": address, command, length (2 or 4 hex digits by typ), data, [crc].
    QString ToString() const;

    friend bool operator==(const TPaczka&, const TPaczka&) = default;
};

using TPaczki = std::vector<TPaczka>;

// An owning list of heap copies of packets; one thread at a time.
class TPaczkiList
{
public:
    TPaczkiList() = default;
    TPaczkiList(const TPaczkiList&) = delete;
    TPaczkiList& operator=(const TPaczkiList&) = delete;

    void Clear() { FItems.clear(); }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    void Add(const TPaczka& p);
    void AddRange(std::span<const TPaczka> packets);
    // An index outside 0..Count-1 is ignored.
    void Delete(int32_t index);
    bool IndexOK(int32_t index) const { return index >= 0 && index < Count(); }
    TPaczki AsArray() const;

    // A copy of the element, or a cleared packet for an index out of range.
    TPaczka GetPaczka(int32_t index) const;
    // Overwrites the element; ignored for an index out of range.
    void SetPaczka(int32_t index, const TPaczka& p);
    // The element itself without a copy, nullptr out of range.
    const TPaczka* At(int32_t index) const;

private:
    std::vector<std::unique_ptr<TPaczka>> FItems;
};

// Fixed text of an exchange result ("OK", "Time Out", ...).
QString PodajTekstEventu(TQVAdrISEventSt Event);

// Tunnelled packet for a device behind a gateway: the inner frame travels in the data of
// command 0x80 to the gateway at AdresMaster. The inner crc is copied as it is.
// An inner packet too long to fit throws ProtocolError.
TPaczka SLAVE_KodujPaczke(uint8_t AdresMaster, uint8_t AdresSlave, uint8_t Grupa,
                          const TPaczka& PaczkaDoSlave);
// Unpacks the gateway's answer: ev is the gateway's result for the inner exchange
// (aePrzerwano when the answer is too short or the code unknown). Paczka2b: the inner
// request was tp2b, so the inner answer has a 2-byte length.
void SLAVE_DekodujPaczke(const TPaczka& Paczka, TPaczka& PaczkaSlave, TQVAdrISEventSt& ev,
                         bool Paczka2b);

} // namespace klv05::protocol

#endif
