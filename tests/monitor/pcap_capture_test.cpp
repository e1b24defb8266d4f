// The capture file's bytes: what Wireshark and the dissector read.

#include "monitor/pcap_capture.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace klv05::monitor {
namespace {

TEST(PcapCapture, FileHeaderAndOneRecordAsWiresharkReadsThem)
{
    TWpisMonitora w;
    w.Kierunek = 0;
    w.Status = TQVAdrISEventSt::aeTimeOut;
    w.Zawartosc = TZawartosc::Surowe;
    w.NazwaUrz = QStringLiteral("KLV");
    w.TimeUs = 1'700'000'000'123'456;
    w.Adres = 0x12;
    w.Raw = QByteArray::fromHex("927f");

    QBuffer file;
    file.open(QIODevice::WriteOnly);
    ASSERT_TRUE(WritePcapHeader(file));
    ASSERT_TRUE(WritePcapRecord(file, w));
    const QByteArray b = file.data();
    EXPECT_EQ(b.left(24).toHex(), QByteArray("d4c3b2a1" "0200" "0400" "00000000" "00000000"
                                             "1e000100" "93000000"));
    // Seconds, microseconds, captured and original length, then the payload.
    // Seconds and the microseconds of the entry's own time.
    EXPECT_EQ(b.mid(24, 16).toHex(), QByteArray("00f15365" "40e20100" "0c000000" "0c000000"));
    // Version 2: the name, then the exchange's address (an end without an answer has no
    // frame to tell it), then the raw bytes.
    EXPECT_EQ(b.mid(40), QByteArray::fromHex("02000103") + "KLV  " + QByteArray::fromHex("12" "927f"));
}

TEST(PcapCapture, LongNamesAreCutAndAFullDeviceIsReported)
{
    TWpisMonitora w;
    w.NazwaUrz = QStringLiteral("ABCDEFG");
    EXPECT_EQ(PcapRecord(w).mid(16 + 4, 5), QByteArray("ABCDE"));

    QBuffer zamkniety; // not open: every write fails
    EXPECT_FALSE(WritePcapHeader(zamkniety));
    EXPECT_FALSE(WritePcapRecord(zamkniety, w));
}

} // namespace
} // namespace klv05::monitor
