// klv05ctl monitor's output against the monitor window's lines: the real link's records of
// real exchanges with the simulated bus, each given to the command's output and to the
// window's numbering (TNumbering), must give the same text.

#include <gtest/gtest.h>

#include "com_number.h"
#include "pump_events.h"
#include "sim_bus_on_pty.h"

#include "monitor_output.h"

#include "link/adris_link.h"
#include "monitor/monitor_line.h"
#include "monitor/pcap_capture.h"
#include "protocol/builders.h"
#include "sim/bus.h"
#include "sim/device.h"

#include <QBuffer>
#include <QRegularExpression>

#include <memory>
#include <vector>

namespace {

using namespace klv05;
using klv05::ctl::MonitorOutput;
using klv05::link::TAdrISDebugRec;
using klv05::link::TQVAdrIS;
using klv05::monitor::TWpisMonitora;
using klv05::protocol::TPaczka;
using klv05::protocol::TQVAdrISEventSt;

// Answers command 0x10 with 300 bytes, so with a two-byte length.
class LongAnswerDevice : public sim::Device
{
public:
    using Device::Device;

protected:
    // Fills the data with multiples of three cut to a byte, so the expected line can be worked
    // out: the last two values are 298*3 = 0x37E and 299*3 = 0x381, printed as 7E 81. Other
    // commands are answered as unknown.
    sim::Reply Execute(const TPaczka& request, TPaczka& answer) override
    {
        if (request.Komenda != 0x10)
            return sim::Reply::Unknown();
        answer.IleDanych = 300;
        for (uint16_t i = 0; i < 300; ++i)
            answer.Dane[i] = uint8_t(i * 3);
        return sim::Reply::Ok();
    }
};

// Joins the simulated bus, a serial port and the real link. Each debug record becomes one entry,
// which is stored in entries and also given to the output, so the test can number the same entries
// again and compare.
class MonitorOutputOnTheBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString path = test::StartOnPty(bus);
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(bus.AddKlv05(1));
        ASSERT_TRUE(bus.AddDevice(std::make_unique<LongAnswerDevice>(6)));
        ASSERT_TRUE(bus.AddInfo(9, 1));
        // Device 9 exists but does not answer, which is how the timeout is made.
        ASSERT_TRUE(bus.SetSilent(9, true));
        port = test::OpenComPort(test::MapComNumber(path));
        ASSERT_TRUE(port && port->Connected());
        link = std::make_unique<TQVAdrIS>();
        link->SetAdrEvSynch(false);
        link->SetTimeOut(30);
        // One repeat per unanswered or spoiled request; the entry count expected by the test
        // depends on it.
        link->SetRetrans(1);
        link->SetPort(port.get());
        link->SetOnAdrisEvent([this](QObject*, TQVAdrISEventSt, const TPaczka&) { ++ended; });

        // Must be open before Start, which writes the capture's file header to it as well as the
        // column line to lines.
        capture.open(QIODevice::WriteOnly);
        output = std::make_unique<MonitorOutput>([this](const QString& l) { lines << l; }, &capture);
        ASSERT_TRUE(output->Start());
        link->Debug_Attach([this](const TAdrISDebugRec& rec) {
            // One entry per record, as the command makes it, given to both.
            entries.push_back(monitor::RecordEntry(rec, monitor::NowUs()));
            output->Take(entries.back());
        });
    }
    // The link goes first because it was given a plain pointer to the port; the bus stops last,
    // when nothing uses its other end.
    void TearDown() override
    {
        link.reset();
        port.reset();
        bus.Stop();
    }

    // Sends one request and returns when its end has been handled. The counter is read before
    // Nadaj, so an end that comes very quickly still counts. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void Exchange(const TPaczka& request, const QString& name)
    {
        const int before = ended.load();
        ASSERT_TRUE(link->Nadaj(request, name));
        ASSERT_TRUE(test::PumpEventsUntil([&] { return ended.load() > before && !link->CzekamNaOdpowiedz(); }));
        // The end record of the exchange reaches the hook on the main thread.
        ASSERT_TRUE(test::PumpEventsUntil([&] { return !entries.empty() && entries.back().Kierunek == 0; }));
    }

    // Builds a packet by hand for commands whose address, code and data the test picks itself.
    static TPaczka Request(uint8_t busAddress, uint8_t command, std::vector<uint8_t> data = {})
    {
        TPaczka p;
        p.Adres = busAddress;
        p.Komenda = command;
        p.IleDanych = uint16_t(data.size());
        std::copy(data.begin(), data.end(), p.Dane.begin());
        p.UstawCrc();
        return p;
    }

    sim::Bus bus;
    std::unique_ptr<serial::TComPort> port;
    std::unique_ptr<TQVAdrIS> link;
    // Atomic, so the link's callback may raise it on another thread while the pump reads it.
    std::atomic<int> ended{0};
    QBuffer capture;
    // Holds the address of capture, so it is declared after it and destroyed before it.
    std::unique_ptr<MonitorOutput> output;
    // Entry 0 is the column line, so the line of the n-th record is at index n.
    QStringList lines;
    std::vector<TWpisMonitora> entries;
};

TEST_F(MonitorOutputOnTheBus, LinesAreTheMonitorWindowsLinesOfTheSameExchanges)
{
    Exchange(protocol::PodajPaczke_GetProgInfo(1), QStringLiteral("KLV05"));    // answer
    Exchange(Request(1, 0x55, {0xAB, 0xCD}), QStringLiteral("X"));               // unknown command
    Exchange(Request(6, 0x10), QStringLiteral("LONG"));                          // two-byte length
    Exchange(Request(9, 0xA0), QStringLiteral("SIL"));                           // timeout, retransmitted
    // Two answers are spoiled, for the first transmission and for its repeat. With only one, the
    // repeat would succeed and the exchange would end as OK.
    bus.SetBadCrc(2);
    Exchange(protocol::PodajPaczke_GetProgInfo(1), QStringLiteral("KLV05"));    // receive error, raw bytes
    Exchange(protocol::PodajPaczke_ClrError(protocol::kBroadcastAddress), QStringLiteral("ALL")); // broadcast

    // What the window writes for the same entries: its numbering, the text without the kind.
    monitor::TNumbering window;
    // Start has already put the column line and the capture's header out, so both expectations
    // begin with them.
    QStringList expected{monitor::ColumnLine()};
    QByteArray expectedCapture = monitor::PcapFileHeader();
    for (const TWpisMonitora& w : entries) {
        window.Przyjmij(w);
        expected << monitor::StoredLineText(window.Linia(w));
        expectedCapture += monitor::PcapRecord(w);
    }
    // The two exchanges that are repeated give three entries each and the other four give two: 2*3
    // + 4*2 = 14.
    ASSERT_EQ(entries.size(), 14u) << "6 requests, 2 retransmissions, 6 ends";
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(capture.data(), expectedCapture);

    // And the texts a service engineer reads in them.
    const QString head = QStringLiteral(R"(^[.\d]{6}  [.\d]{6}  \d\d:\d\d:\d\d\.\d{3}  )");
    const QString expectations[][2] = {
        {"1", head + R"(Tx  KLV05 01 <A0>10100000  00     \[A1\]$)"},
        {"2", head + R"(Rx  OK    81 <00>nbw000re  22    ([0-9A-F]{2} ){34}\[[0-9A-F]{2}\]$)"},
        {"4", head + R"(Rx  KomNZ 81 <80>Nbw000re  00     \[01\]$)"},
        {"6", head + R"(Rx  OK    86 <40>nBw000re 012C   00 03 06 09 ([0-9A-F]{2} ){294}7E 81 \[89\]$)"},
        {"7", head + R"(Tx    SIL 09 <A0>10100000  00     \[A9\]$)"},
        {"8", head + R"(TxR       $)"},
        {"9", head + R"(Rx  TO    \(RAW\)  ile Rx:     0   $)"},
        {"12", head + R"(Rx  RxdE  \(RAW\)  ile Rx:    38   ([0-9A-F]{2} ){38}$)"},
        {"14", head + R"(Rx  Broad $)"},
    };

    // The patterns are anchored at both ends, so extra text at the end of a line fails too.
    for (const auto& [line, pattern] : expectations) {
        const QString& text = lines[line.toInt()];
        EXPECT_TRUE(QRegularExpression(pattern).match(text).hasMatch())
            << "line " << line.toStdString() << ": " << text.toStdString();
    }
}

TEST(MonitorOutputCapture, ARefusedRecordIsReportedAndTheLineStillWritten)
{
    QStringList lines;
    QBuffer full;
    full.open(QIODevice::ReadOnly); // refuses every write
    MonitorOutput output([&](const QString& l) { lines << l; }, &full);
    EXPECT_FALSE(output.Start());
    TWpisMonitora w;
    // The record has no frame and no time, so only the end of its line is compared.
    w.Kierunek = 0;
    w.Status = TQVAdrISEventSt::aeBroadcastSent;
    EXPECT_FALSE(output.Take(w));
    // The column line and the record's line are both there although neither write to the capture
    // succeeded.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Rx  Broad "))) << lines[1].toStdString();

    // Without a capture device nothing can be refused, so both calls report success.
    MonitorOutput noCapture([&](const QString& l) { lines << l; });
    EXPECT_TRUE(noCapture.Start());
    EXPECT_TRUE(noCapture.Take(w));
}

} // namespace
