// The text of the protocol monitor's lines: what a service engineer reads, and what
// klv05ctl monitor prints for scripts, so every column is checked to the character.

#include "monitor/monitor_line.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace klv05::monitor {
namespace {

// Built without a time zone, so this is local clock time and the expected 13:05:09.042 holds
// wherever the tests run. It has no part below a millisecond.
const qint64 kCzasUs = QDateTime(QDate(2026, 12, 17), QTime(13, 5, 9, 42)).toMSecsSinceEpoch() * 1000;

// Length and data go in before UstawCrc, because the checksum is the low byte of the sum of
// address, command, length and data: 12+05+02+A0+0B gives C4. The copy has no bound of its own, so
// the data must fit in Dane.
std::unique_ptr<TPaczka> Paczka(uint8_t busAddress, uint8_t command, std::vector<uint8_t> data)
{
    auto p = std::make_unique<TPaczka>();
    p->Adres = busAddress;
    p->Komenda = command;
    p->IleDanych = static_cast<uint16_t>(data.size());
    std::copy(data.begin(), data.end(), p->Dane.begin());
    p->UstawCrc();
    return p;
}

// Makes a record like those the link hands to its hook: kierunek 1 is a first transmission, 2 a
// retransmission and 0 the end of an exchange. The packet is only pointed to, so the caller keeps
// it alive while the record is in use. TimeUs is left unset, which makes RecordEntry take the time
// it is given.
TAdrISDebugRec Rec(uint8_t kierunek, const TPaczka* p, TQVAdrISEventSt status = TQVAdrISEventSt::aeAnswer)
{
    TAdrISDebugRec r;
    r.Kierunek = kierunek;
    r.Paczka = p;
    r.Status = status;
    r.NazwaUrz = QStringLiteral("KLV");
    return r;
}

// Przyjmij must come before Linia: it moves the counters that Linia then prints, so a first line
// shows 1 and not 0.
QString Wez(TNumbering& n, const TAdrISDebugRec& r)
{
    const TWpisMonitora w = RecordEntry(r, kCzasUs);
    n.Przyjmij(w);
    return n.Linia(w);
}

// Gives the text without the head, for checks that do not depend on a numbering.
QString Tresc(const TAdrISDebugRec& r)
{
    const TWpisMonitora w = RecordEntry(r, kCzasUs);
    return TrescLinii(w, PolaWpisu(w));
}

// An entry takes the time and the address the link stamped on its record; a record without
// a time (made by hand) is taken at the time given.
TEST(MonitorLine, EntriesKeepTheLinksTimeAndTheExchangesAddress)
{
    // The packet is empty, so the expected address 0x12 can come only from the record.
    auto pusta = std::make_unique<TPaczka>();
    const struct
    {
        const char* name;
        int64_t stamped;
        qint64 expected;
    } cases[] = {
        {"stamped by the link", kCzasUs + 123'457, kCzasUs + 123'457},
        {"not stamped", 0, kCzasUs},
    };
    for (const auto& c : cases) {
        TAdrISDebugRec r = Rec(0, pusta.get(), TQVAdrISEventSt::aeTimeOut);
        r.TimeUs = c.stamped;
        r.Adres = 0x12;
        const TWpisMonitora w = RecordEntry(r, kCzasUs);
        EXPECT_EQ(w.TimeUs, c.expected) << c.name;
        EXPECT_EQ(w.Adres, 0x12) << c.name;
    }
    // Now, to the microsecond.
    std::set<qint64> subMs;
    // A clock that steps in whole milliseconds would leave the remainder 0 every time, so a second
    // distinct value proves finer steps. The bound turns such a clock into a failure instead of an
    // endless loop.
    for (int i = 0; i < 1'000'000 && subMs.size() < 3; ++i)
        subMs.insert(NowUs() % 1000);
    EXPECT_GT(subMs.size(), 1u);
}

TEST(MonitorLine, StatusLettersShowEachBitByCase)
{
    // Bits 7, 6 and 5 are N, B and W, bits 4 to 2 print as digits, bits 1 and 0 are R and E; a set
    // letter bit gives a capital. 0x83 is 1000 0011, hence capital N, R and E with 000 between.
    const struct { uint8_t sts; const char* litery; } cases[] = {
        {0x83, "Nbw000RE"}, {0x00, "nbw000re"}, {0xFF, "NBW111RE"}, {0x01, "nbw000rE"},
        {0x1C, "nbw111re"}, {0x60, "nBW000re"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiteryStatusu(c.sts), QLatin1String(c.litery)) << int(c.sts);
    EXPECT_EQ(CommandBits(0x85), QStringLiteral("10000101"));
}

TEST(MonitorLine, EventNamesAreFiveCharactersEach)
{
    // Indexed by the enum's value, so the order must follow TQVAdrISEventSt and each value below
    // kEventStCount needs an entry here. Short names are padded so that the columns behind them do
    // not shift.
    const char* names[] = {"OK   ", "TO   ", "RxdE ", "AdrE ", "KomNZ", "Przer", "Broad", "Error"};
    for (int i = 0; i < protocol::kEventStCount; ++i)
        EXPECT_EQ(EventName(TQVAdrISEventSt(i)), QLatin1String(names[i]));
}

TEST(MonitorLine, RequestTimeoutAndTwoRetransmissionsGiveKindsZeroOneOneThree)
{
    auto req = Paczka(0x12, 0x05, {0xA0, 0x0B});
    auto pusta = std::make_unique<TPaczka>();
    const uint8_t raw[] = {0x92, 0x7F};
    // A timeout has no answer frame to show; the bytes that did arrive travel in Buf and BufCount
    // instead.
    TAdrISDebugRec end = Rec(0, pusta.get(), TQVAdrISEventSt::aeTimeOut);
    end.Buf = raw;
    end.BufCount = 2;

    TNumbering n;
    // A braced list is evaluated left to right, so the shared numbering sees the transmission, the
    // two repeats and the end in this order.
    const QStringList lines = {Wez(n, Rec(1, req.get())), Wez(n, Rec(2, req.get())),
                               Wez(n, Rec(2, req.get())), Wez(n, end)};
    // The digit before the bar is the line's kind. The line count and the request count follow,
    // each filled with dots to six places.
    EXPECT_EQ(lines[0], QStringLiteral("0|.....1  .....1  13:05:09.042  Tx    KLV 12 <05>00000101  02    A0 0B [C4]"));
    EXPECT_EQ(lines[1], QStringLiteral("1|.....2  .....1  13:05:09.042  TxR       "));
    EXPECT_EQ(lines[2], QStringLiteral("1|.....3  .....1  13:05:09.042  TxR       "));
    EXPECT_EQ(lines[3], QStringLiteral("3|.....4  .....1  13:05:09.042  Rx  TO    (RAW)  ile Rx:     2   92 7F "));
    EXPECT_EQ(n.NrTrans(), 1) << "only the first transmission counts a request";
}

TEST(MonitorLine, AnswersShowStatusLettersAndTheirKindByResult)
{
    auto ans = Paczka(0x92, 0x83, {0x01});
    TNumbering n;
    // This numbering has taken no request, so that count is still 0 while the line count is 1. The
    // checksum is 92+83+01+01 = 117 hex, cut to 17.
    EXPECT_EQ(Wez(n, Rec(0, ans.get())),
              QStringLiteral("2|.....1  .....0  13:05:09.042  Rx  OK    92 <83>Nbw000RE  01    01 [17]"));
    EXPECT_EQ(RodzajLinii(RecordEntry(Rec(0, ans.get(), TQVAdrISEventSt::aeNieZnam), 0)), rlRxOther);
    EXPECT_EQ(Tresc(Rec(0, ans.get(), TQVAdrISEventSt::aeZlyAddr)),
              QStringLiteral("Rx  AdrE  92 <83>Nbw000RE  01    01 [17]"));
}

TEST(MonitorLine, EndsWithoutAnAnswerShowOnlyTheirResult)
{
    auto pusta = std::make_unique<TPaczka>();
    for (auto st : {TQVAdrISEventSt::aeBroadcastSent, TQVAdrISEventSt::aePrzerwano}) {
        const TAdrISDebugRec r = Rec(0, pusta.get(), st);
        EXPECT_EQ(Tresc(r), QStringLiteral("Rx  ") + EventName(st) + QLatin1Char(' '));
        EXPECT_EQ(RodzajLinii(RecordEntry(r, 0)), rlRxOther);
        EXPECT_TRUE(RecordEntry(r, 0).Raw.isEmpty());
    }
    // A receive error carries the raw bytes like a timeout, but is not one.
    const uint8_t raw[] = {0x01};
    TAdrISDebugRec r = Rec(0, pusta.get(), TQVAdrISEventSt::aeRxdError);
    r.Buf = raw;
    r.BufCount = 1;
    EXPECT_EQ(Tresc(r), QStringLiteral("Rx  RxdE  (RAW)  ile Rx:     1   01 "));
    EXPECT_EQ(RodzajLinii(RecordEntry(r, 0)), rlRxOther);
}

TEST(MonitorLine, EntriesKeepTheFrameAsOnTheWire)
{
    // 300 does not fit in one length byte, so the frame type must be tp2b.
    auto p = Paczka(0x20, 0x10, std::vector<uint8_t>(300, 0xEE));
    p->typ = protocol::TTypPaczki::tp2b;
    const TWpisMonitora w = RecordEntry(Rec(1, p.get()), kCzasUs);
    EXPECT_EQ(w.Zawartosc, TZawartosc::Ramka2b);
    // The five extra bytes are address, command, two length bytes and the checksum.
    EXPECT_EQ(w.Raw.size(), 300 + 5);
    // The length 0x012C travels low byte first, but the IleD column prints it high byte first.
    EXPECT_EQ(w.Raw.left(4), QByteArray::fromHex("20102c01"));
    const TDebugFormPaczkaStr pola = PolaWpisu(w);
    EXPECT_EQ(pola.IleD, QStringLiteral("012C"));
    // Each byte takes two digits and a space, less the last space (899 characters), and the
    // checksum in brackets adds five.
    EXPECT_EQ(pola.Dane.size(), 300 * 3 - 1 + 5);

    auto pusta = Paczka(0x20, 0x10, {});
    const TWpisMonitora n = RecordEntry(Rec(1, pusta.get()), kCzasUs);
    EXPECT_EQ(n.Raw, QByteArray::fromHex("20100030"));
    // A one-byte length is padded to the four places that a two-byte length fills.
    EXPECT_EQ(PolaWpisu(n).IleD, QStringLiteral(" 00 "));
    EXPECT_EQ(PolaWpisu(n).Dane, QStringLiteral(" [30]"));
    // A retransmission keeps the frame (a capture shows it) but its line does not.
    const TWpisMonitora r = RecordEntry(Rec(2, pusta.get()), kCzasUs);
    EXPECT_EQ(r.Raw, n.Raw);
    EXPECT_TRUE(PolaWpisu(r).Adres.isEmpty());
}

TEST(MonitorLine, ColumnsLineUpUnderTheHeader)
{
    auto req = Paczka(0x12, 0x05, {0xA0, 0x0B});
    TNumbering n;
    const QString line = StoredLineText(Wez(n, Rec(1, req.get())));
    const QString& head = ColumnLine();
    EXPECT_EQ(line.indexOf(QStringLiteral("12 <05>")), head.indexOf(QStringLiteral("Ad <Km>")));
    // The searched header text begins with the space before 00, hence the one added.
    EXPECT_EQ(line.indexOf(QStringLiteral("A0 0B")), head.indexOf(QStringLiteral(" 00 01")) + 1);
    EXPECT_TRUE(head.endsWith(QStringLiteral(" FD FE FF")));
}

TEST(MonitorLine, StoredLinesSplitIntoKindAndText)
{
    // Without a digit before the bar the kind falls back to 1, with or without the bar itself.
    // Only the first bar splits, so a later one stays in the text.
    const struct { const char* zapis; int rodzaj; const char* text; } cases[] = {
        {"3|abc", 3, "abc"}, {"abc", 1, "abc"}, {"|abc", 1, "abc"}, {"5|a|b", 5, "a|b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredLineKind(QLatin1String(c.zapis)), c.rodzaj) << c.zapis;
        EXPECT_EQ(StoredLineText(QLatin1String(c.zapis)), QLatin1String(c.text)) << c.zapis;
    }
    TNumbering n;
    EXPECT_EQ(n.LiniaMarkera(QStringLiteral("######################## 1"), kCzasUs),
              QStringLiteral("5|.....1  .....0  13:05:09.042  ######################## 1"));
}

// One numbering serves the window and klv05ctl monitor: a line numbered without its text
// (the window makes it when drawn) and a marker line take the same line count, numbered
// markers count on their own, and clearing starts all three again.
TEST(MonitorLine, NumberingCountsLinesRequestsAndMarkersUntilCleared)
{
    auto req = Paczka(0x12, 0x05, {0xA0});
    const TWpisMonitora w = RecordEntry(Rec(1, req.get()), kCzasUs);
    TNumbering n;
    n.Przyjmij(w);
    EXPECT_EQ(n.CountLine(), 1);
    // Asking for the text already uses up a marker number, so the next call gives 2 although no
    // line was made from this one.
    EXPECT_EQ(n.NextMarkerText(), QStringLiteral("######################## 1"));
    EXPECT_EQ(n.LiniaMarkera(n.NextMarkerText(), kCzasUs),
              QStringLiteral("5|.....2  .....1  13:05:09.042  ######################## 2"));
    n.Przyjmij(w);
    EXPECT_TRUE(n.Linia(w).startsWith(QStringLiteral("0|.....3  .....2  ")));

    n.Zeruj();
    EXPECT_EQ(n.NrLinii(), 0);
    EXPECT_EQ(n.NrTrans(), 0);
    EXPECT_EQ(n.NextMarkerText(), QStringLiteral("######################## 1"));
    EXPECT_EQ(n.CountLine(), 1);
}

} // namespace
} // namespace klv05::monitor
