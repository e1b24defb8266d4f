// The Wireshark dissector (tools/wireshark/adris.lua) under the real tshark: a capture that
// klv05ctl monitor wrote of its exchanges with klv05-sim, and hand-made records for what
// the bus rarely gives on request (a wrong checksum, a cut record).

#include <gtest/gtest.h>

#include "capture_file.h"
#include "tool_run.h"

#include "monitor/monitor_line.h"
#include "monitor/pcap_capture.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <optional>
#include <vector>

#include <unistd.h>

namespace {

using klv05::monitor::TWpisMonitora;
using klv05::monitor::TZawartosc;
using klv05::protocol::TQVAdrISEventSt;

// The fields each test reads, in this order (frame.number first, so no row is empty).
const QStringList kDissectorFields = {
    "frame.number", "adris.dir",   "adris.result", "adris.name",  "adris.addr", "adris.cmd",
    "adris.status", "adris.status.letters", "adris.len", "adris.data", "adris.crc", "adris.crc_ok",
    "adris.raw",    "_ws.col.Info"};
enum DissectorColumn { cNumber, cDir, cResult, cName, cAddr, cCmd, cStatus, cLetters, cLen, cData, cCrc, cCrcOk, cRaw, cInfo };

// One decoded record: the texts as tshark printed them, read the way that does not depend
// on its version (numbers in any base, bytes with any separator, Booleans as 1 or True).
struct DissectedRecord
{
    QStringList fields;

    const QString& Text(DissectorColumn c) const { return fields[c]; }
    std::optional<uint32_t> Number(DissectorColumn c) const
    {
        bool ok = false;
        const uint32_t v = fields[c].toUInt(&ok, 0);
        return ok ? std::optional<uint32_t>(v) : std::nullopt;
    }
    QString Bytes(DissectorColumn c) const
    {
        QString s = fields[c].toLower();
        s.remove(u' ');
        s.remove(u':');
        return s;
    }
    bool Flag(DissectorColumn c) const { return fields[c] == "1" || fields[c] == "True"; }
};

class AdrisDissector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
        if (tshark.isEmpty())
            GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh installs it)";
        ASSERT_TRUE(scratch.isValid());
    }

    // tshark on `capture` with the dissector, the records that pass `filter` (all without
    // one). Its settings live in the test's folder, never in the user's home. (As root,
    // Wireshark 4.0 runs Lua scripts because its init.lua says so; a tshark that refused
    // would fail here with its message, for the fields would be unknown.)
    std::vector<DissectedRecord> Dissect(const QString& capture, const QString& filter = {})
    {
        QStringList args{"-n", "-X", QStringLiteral("lua_script:" KLV05_DISSECTOR), "-r", capture,
                         "-T", "fields", "-E", "separator=/t", "-E", "occurrence=f"};
        for (const QString& f : kDissectorFields)
            args << "-e" << f;
        if (!filter.isEmpty())
            args << "-Y" << filter;
        const QString home = scratch.filePath("home");
        const klv05::test::ToolRun r = klv05::test::RunTool(
            tshark, args,
            {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "WIRESHARK_CONFIG_DIR=" + home + "/wireshark"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString()
                                 << (::geteuid() == 0 && r.err.contains("aren't valid")
                                         ? "(tshark left the Lua script out when run as root: see "
                                           "run_user_scripts_when_superuser in its init.lua)"
                                         : "");
        std::vector<DissectedRecord> rows;
        for (const QString& line : r.out) {
            DissectedRecord d{line.split(u'\t')};
            EXPECT_EQ(d.fields.size(), kDissectorFields.size()) << line.toStdString();
            if (d.fields.size() == kDissectorFields.size())
                rows.push_back(d);
        }
        return rows;
    }
    // The frame numbers that pass `filter`.
    std::vector<uint32_t> Matching(const QString& capture, const QString& filter)
    {
        std::vector<uint32_t> numbers;
        for (const DissectedRecord& d : Dissect(capture, filter))
            numbers.push_back(d.Number(cNumber).value_or(0));
        return numbers;
    }

    QString tshark;
    QTemporaryDir scratch;
};

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A frame with its checksum, the 8-bit sum of everything before it.
QByteArray WithChecksum(QByteArray frame)
{
    uint8_t sum = 0;
    for (const char c : frame)
        sum = uint8_t(sum + uint8_t(c));
    return frame.append(char(sum));
}

TWpisMonitora Entry(uint8_t kierunek, TQVAdrISEventSt status, TZawartosc zawartosc, const char* name,
                    uint8_t busAddress, const QByteArray& bytes)
{
    TWpisMonitora w;
    w.Adres = busAddress;
    w.Kierunek = kierunek;
    w.Status = status;
    w.Zawartosc = zawartosc;
    w.NazwaUrz = QString::fromLatin1(name);
    w.TimeUs = 1'700'000'000'000'000;
    w.Raw = bytes;
    return w;
}

TEST_F(AdrisDissector, HandMadeRecords)
{
    QByteArray longFrame = Hex("86402c01");
    for (int i = 0; i < 300; ++i)
        longFrame.append(char(i * 3));
    longFrame = WithChecksum(longFrame);
    const std::vector<TWpisMonitora> entries = {
        // 1: the checksum example, sound
        Entry(1, TQVAdrISEventSt::aeAnswer, TZawartosc::Ramka, "KLV05", 0x05, Hex("05f50100fb")),
        // 2: the same with a wrong checksum
        Entry(1, TQVAdrISEventSt::aeAnswer, TZawartosc::Ramka, "KLV05", 0x05, Hex("05f50100fc")),
        // 3: a retransmission
        Entry(2, TQVAdrISEventSt::aeAnswer, TZawartosc::Ramka, "KLV05", 0x05, Hex("05f50100fb")),
        // 4: a timeout with the bytes that did come: the record stands for its exchange's address
        Entry(0, TQVAdrISEventSt::aeTimeOut, TZawartosc::Surowe, "KLV05", 0x12, Hex("810005")),
        // 5: an answer with reset and error flags and the refusal bit: an error code
        Entry(0, TQVAdrISEventSt::aeError, TZawartosc::Ramka, "KLV05", 0x05, WithChecksum(Hex("85830107"))),
        // 6: a two-byte length
        Entry(0, TQVAdrISEventSt::aeAnswer, TZawartosc::Ramka2b, "LONG", 0x06, longFrame),
        // 7: a broadcast's end
        Entry(0, TQVAdrISEventSt::aeBroadcastSent, TZawartosc::None, "", 0xAA, {}),
        // 8: a frame cut short: its length says 5 data bytes
        Entry(0, TQVAdrISEventSt::aeAnswer, TZawartosc::Ramka, "X", 0x05, Hex("8523051122")),
        // 9: a receive error: the raw bytes are an answer with a wrong checksum
        Entry(0, TQVAdrISEventSt::aeRxdError, TZawartosc::Surowe, "KLV05", 0x01, Hex("810002112200")),
    };
    QByteArray file = klv05::monitor::PcapFileHeader();
    for (const TWpisMonitora& w : entries)
        file += klv05::monitor::PcapRecord(w);
    // 10: a record cut inside its own head (format, direction, result, content, 1 name byte)
    const QByteArray cut = Hex("0100000120");
    char head[16];
    qToLittleEndian<uint32_t>(1'700'000'001, head);
    qToLittleEndian<uint32_t>(0, head + 4);
    qToLittleEndian<uint32_t>(uint32_t(cut.size()), head + 8);
    qToLittleEndian<uint32_t>(uint32_t(cut.size()), head + 12);
    file += QByteArray(head, 16) + cut;
    // 11: a record of a capture of an earlier version (format 1: no exchange address)
    const QByteArray old = Hex("01010001") + "KLV05" + Hex("05f50100fb");
    qToLittleEndian<uint32_t>(uint32_t(old.size()), head + 8);
    qToLittleEndian<uint32_t>(uint32_t(old.size()), head + 12);
    file += QByteArray(head, 16) + old;
    const QString path = scratch.filePath("hand.pcap");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(file), file.size());
    f.close();

    const std::vector<DissectedRecord> rows = Dissect(path);
    ASSERT_EQ(rows.size(), 11u);

    struct Expected
    {
        int dir;
        int result;          // -1: absent
        int addr, cmd, status; // -1: absent
        const char* letters;
        int len;             // -1: absent
        const char* data;    // hex, no separators
        int crc;             // -1: absent
        bool crcOk;
        const char* raw;
        const char* info;    // the Info column
    };
    const Expected expected[] = {
        {1, -1, 0x05, 0xF5, -1, "", 1, "00", 0xFB, true, "", "Tx 0x05 cmd 0xF5 len 1 (KLV05)"},
        {1, -1, 0x05, 0xF5, -1, "", 1, "00", 0xFC, false, "", "Tx 0x05 cmd 0xF5 len 1 [bad checksum] (KLV05)"},
        {2, -1, 0x05, 0xF5, -1, "", 1, "00", 0xFB, true, "", "TxR 0x05 cmd 0xF5 len 1"},
        {0, 1, 0x12, -1, -1, "", -1, "", -1, false, "810005", "Rx TO 0x12 raw 3: 81 00 05"},
        {0, 7, 0x85, -1, 0x83, "Nbw000RE", 1, "07", 0x10, true, "", "Rx Error 0x85 Nbw000RE len 1"},
        {0, 0, 0x86, -1, 0x40, "nBw000re", 300, "", 0x89, true, "", "Rx OK 0x86 nBw000re len 300"},
        {0, 6, 0xAA, -1, -1, "", -1, "", -1, false, "", "Rx Broad 0xAA"},
        {0, 0, 0x85, -1, 0x23, "nbW000RE", 5, "1122", -1, false, "", "Rx OK 0x85 nbW000RE len 5 (cut short)"},
        {0, 2, 0x01, -1, 0x00, "nbw000re", 2, "1122", 0x00, false, "810002112200",
         "Rx RxdE 0x01 raw 6: 81 00 02 11 22 00"},
        {0, -1, -1, -1, -1, "", -1, "", -1, false, "", "AdrIS record cut short (5 bytes)"},
        {1, -1, 0x05, 0xF5, -1, "", 1, "00", 0xFB, true, "", "Tx 0x05 cmd 0xF5 len 1 (KLV05)"},
    };
    const auto number = [](const DissectedRecord& d, DissectorColumn c) {
        return d.Text(c).isEmpty() ? -1 : int(d.Number(c).value_or(0xFFFF));
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const DissectedRecord& d = rows[i];
        const Expected& e = expected[i];
        EXPECT_EQ(number(d, cDir), e.dir);
        EXPECT_EQ(number(d, cResult), e.result);
        EXPECT_EQ(number(d, cAddr), e.addr);
        EXPECT_EQ(number(d, cCmd), e.cmd);
        EXPECT_EQ(number(d, cStatus), e.status);
        EXPECT_EQ(d.Text(cLetters), e.letters);
        EXPECT_EQ(number(d, cLen), e.len);
        if (e.len != 300) {
            EXPECT_EQ(d.Bytes(cData), e.data);
        }
        EXPECT_EQ(number(d, cCrc), e.crc);
        EXPECT_EQ(d.Flag(cCrcOk), e.crcOk);
        EXPECT_EQ(d.Bytes(cRaw), e.raw);
        EXPECT_EQ(d.Text(cInfo), e.info);
    }
    EXPECT_EQ(rows[5].Bytes(cData), QString::fromLatin1(longFrame.mid(4, 300).toHex()));
    EXPECT_EQ(longFrame.back(), char(0x89)) << "the expectation above is the sum of that frame";
    EXPECT_EQ(rows[5].Text(cName), "LONG");

    // The warning and the malformed marks, by their filter names.
    EXPECT_EQ(Matching(path, "adris.crc.bad"), (std::vector<uint32_t>{2, 9}));
    EXPECT_EQ(Matching(path, "adris.malformed"), (std::vector<uint32_t>{8, 10}));
    EXPECT_EQ(Matching(path, "adris.failed"), (std::vector<uint32_t>{4, 5, 9}))
        << "a broadcast awaits no answer";
    EXPECT_EQ(Matching(path, "adris.len.width == 2"), (std::vector<uint32_t>{6}));
    EXPECT_EQ(Matching(path, "adris.status.r == 1 && adris.status.e == 1"), (std::vector<uint32_t>{5, 8}));
    // Every record of an exchange, its end without an answer too, is found by the address.
    EXPECT_EQ(Matching(path, "adris.xaddr == 0x12"), (std::vector<uint32_t>{4}));
    EXPECT_EQ(Matching(path, "adris.addr == 0x12"), (std::vector<uint32_t>{4}));
    EXPECT_EQ(Matching(path, "adris.xaddr == 0x05"), (std::vector<uint32_t>{1, 2, 3, 5, 8}));
}

// klv05ctl monitor's capture of its exchanges with the module, decoded field by field; the
// expectations come from the capture's bytes and the monitor's own status letters.
TEST_F(AdrisDissector, CaptureOfKlv05ctlMonitor)
{
    klv05::test::SimProgram sim;
    const QString pty = sim.Start({"--device", "klv05@1", "--reset-flag", "1"});
    ASSERT_FALSE(pty.isEmpty()) << "klv05-sim did not start";
    const QString path = scratch.filePath("bus.pcap");
    const klv05::test::ToolRun run = klv05::test::RunTool(
        QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"),
        {"--port", pty, "--timeout", "50", "monitor", "--seconds", "1", "--pcap", path, "0x01"});
    sim.Stop();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const klv05::test::CaptureFile capture = klv05::test::ReadCaptureFile(path);
    ASSERT_TRUE(capture.complete);
    ASSERT_GE(capture.entries.size(), 4u);
    const std::vector<DissectedRecord> rows = Dissect(path);
    ASSERT_EQ(rows.size(), capture.entries.size());
    // The command's ending may cut the last exchange short: an end without a frame.
    size_t exchanged = rows.size();
    if (capture.entries.back().Status == TQVAdrISEventSt::aePrzerwano) {
        --exchanged;
        EXPECT_EQ(rows.back().Text(cInfo), "Rx Przer 0x01") << "the end carries its exchange's address";
        EXPECT_EQ(rows.back().Number(cResult), 5u);
    }
    int resetShown = 0;
    for (size_t i = 0; i < exchanged; ++i) {
        SCOPED_TRACE(i + 1);
        const DissectedRecord& d = rows[i];
        const TWpisMonitora& w = capture.entries[i];
        EXPECT_EQ(w.Adres, 0x01) << "every record carries its exchange's address";
        ASSERT_EQ(w.Zawartosc, TZawartosc::Ramka) << "the module answers every request";
        const auto* b = reinterpret_cast<const uint8_t*>(w.Raw.constData());
        const int len = b[2];
        EXPECT_EQ(d.Number(cDir), w.Kierunek);
        EXPECT_EQ(d.Number(cAddr), b[0]);
        EXPECT_EQ(d.Number(cLen), len);
        EXPECT_EQ(d.Bytes(cData), QString::fromLatin1(w.Raw.mid(3, len).toHex()));
        EXPECT_EQ(d.Number(cCrc), b[3 + len]);
        EXPECT_TRUE(d.Flag(cCrcOk));
        if (w.Kierunek == 0) {
            EXPECT_EQ(b[0], 0x81);
            EXPECT_EQ(d.Number(cResult), 0u);
            EXPECT_EQ(d.Number(cStatus), b[1]);
            EXPECT_EQ(d.Text(cLetters), klv05::monitor::LiteryStatusu(b[1]));
            EXPECT_TRUE(d.Text(cInfo).startsWith(
                QStringLiteral("Rx OK 0x81 %1 len %2").arg(klv05::monitor::LiteryStatusu(b[1])).arg(len)))
                << d.Text(cInfo).toStdString();
            resetShown += d.Text(cLetters).contains(u'R');
        } else {
            EXPECT_EQ(b[0], 0x01);
            EXPECT_EQ(d.Number(cCmd), b[1]);
            EXPECT_EQ(d.Text(cName), w.NazwaUrz);
            EXPECT_TRUE(d.Text(cInfo).startsWith(
                QStringLiteral("Tx 0x01 cmd 0x%1 len %2").arg(QString::number(b[1], 16).toUpper().rightJustified(2, u'0')).arg(len)))
                << d.Text(cInfo).toStdString();
        }
    }
    EXPECT_GT(resetShown, 0) << "the module reported its reset";
}

} // namespace
