/*
 * Turns monitor entries into pcap bytes: one file header, then a record per entry. The Pcap
 * functions build the bytes in memory and the Write functions hand them to the device in one call,
 * so the header has to be written before the first record. Multi-byte numbers go out low byte
 * first on any host.
 */
#include "monitor/pcap_capture.h"

#include <QIODevice>
#include <QtEndian>

namespace klv05::monitor {
namespace {

constexpr uint32_t kPcapMagia = 0xA1B2C3D4; // microsecond time stamps
// Room for the longest frame (65 540 bytes) and the record's own head.
constexpr uint32_t kPcapSnapLen = 65540 + kPcapRecordHeaderSize + 16;

void DopiszLE32(QByteArray& b, uint32_t v)
{
    char x[4];
    qToLittleEndian(v, x);
    b.append(x, 4);
}

void DopiszLE16(QByteArray& b, uint16_t v)
{
    char x[2];
    qToLittleEndian(v, x);
    b.append(x, 2);
}

bool WriteAll(QIODevice& Plik, const QByteArray& b)
{
    // A short write counts as a failure, as does the -1 of a device error.
    return Plik.write(b) == b.size();
}

} // namespace

QByteArray PcapFileHeader()
{
    QByteArray b;
    DopiszLE32(b, kPcapMagia);
    DopiszLE16(b, 2);
    DopiszLE16(b, 4);
    DopiszLE32(b, 0); // time zone: UTC
    DopiszLE32(b, 0);
    DopiszLE32(b, kPcapSnapLen);
    DopiszLE32(b, kPcapTypLacza);
    return b;
}

QByteArray PcapRecord(const TWpisMonitora& Wpis)
{
    // The payload is built first because its size stands in the record head before it.
    QByteArray tresc;
    tresc.reserve(kPcapRecordHeaderSize + Wpis.Raw.size());
    tresc.append(char(kPcapRecordVersion));
    tresc.append(char(Wpis.Kierunek));
    tresc.append(char(Wpis.Status));
    tresc.append(char(Wpis.Zawartosc));
    // Exactly five bytes, so that the address stays at offset 9: "AB1" gets two spaces, a longer
    // name is cut.
    QByteArray name = Wpis.NazwaUrz.left(5).toLatin1();
    name.append(QByteArray(5 - name.size(), ' '));
    tresc.append(name);
    tresc.append(char(Wpis.Adres));
    tresc.append(Wpis.Raw);

    // The time fields are unsigned, so a negative time becomes 0; 1 500 000 us gives 1 s and 500
    // 000 us.
    const qint64 us = Wpis.TimeUs < 0 ? 0 : Wpis.TimeUs;
    QByteArray b;
    b.reserve(16 + tresc.size());
    DopiszLE32(b, uint32_t(us / 1000000));
    DopiszLE32(b, uint32_t(us % 1000000));
    // Captured and original length are equal, since nothing is cut off.
    DopiszLE32(b, uint32_t(tresc.size()));
    DopiszLE32(b, uint32_t(tresc.size()));
    b.append(tresc);
    return b;
}

bool WritePcapHeader(QIODevice& Plik)
{
    return WriteAll(Plik, PcapFileHeader());
}

bool WritePcapRecord(QIODevice& Plik, const TWpisMonitora& Wpis)
{
    return WriteAll(Plik, PcapRecord(Wpis));
}

} // namespace klv05::monitor
