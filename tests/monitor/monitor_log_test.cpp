// The monitor log's rules: marker search, the frames of answers that report a reset or an
// error, and line lengths and saved text made without the line's QString.

#include "monitor/monitor_log.h"

#include "xml/ansi_codepage.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace klv05::monitor {
namespace {

TEST(MonitorMarkers, NextAndPreviousFromTheSelection)
{
    // The search leaves out the selected row: from row 1 forward the result is 4, not 1. With no
    // selection (-1) it starts at the first row going forward and at the last going back. It does
    // not wrap, so forward from 4 gives -1.
    const std::vector<bool> marker = {false, true, false, false, true, false};
    const auto present = [&](int i) { return bool(marker[size_t(i)]); };
    const int n = int(marker.size());
    const struct { int zazn; bool naprzod; int result; } cases[] = {
        {-1, true, 1}, {0, true, 1}, {1, true, 4}, {4, true, -1}, {5, true, -1},
        {-1, false, 4}, {5, false, 4}, {4, false, 1}, {1, false, -1}, {0, false, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindMarker(n, c.zazn, c.naprzod, present), c.result) << c.zazn << ' ' << c.naprzod;
    // An empty log must give -1 without asking present about a row.
    EXPECT_EQ(FindMarker(0, -1, true, present), -1);
}

// The widths the log's scrolling uses must be the real line lengths.
TEST(MonitorLineLength, EqualsTheBuiltLine)
{
    auto packet = std::make_unique<TPaczka>();
    packet->Adres = 0x12;
    packet->Komenda = 0x05;
    std::vector<TWpisMonitora> wpisy;
    // 255 is the longest data with a one-byte length and 300 needs two bytes, so both widths of
    // the length column are measured, as are empty data and a single byte.
    for (uint16_t ile : {0, 1, 2, 255, 300}) {
        packet->IleDanych = ile;
        packet->typ = ile > 255 ? protocol::TTypPaczki::tp2b : protocol::TTypPaczki::tpNorm;
        for (uint8_t kier : {1, 2, 0}) {
            TAdrISDebugRec r;
            r.Kierunek = kier;
            r.Paczka = packet.get();
            r.NazwaUrz = kier == 1 ? QStringLiteral("KLV") : QString();
            wpisy.push_back(RecordEntry(r, 0));
        }
    }
    const uint8_t raw[] = {1, 2, 3};
    for (auto st : {TQVAdrISEventSt::aeTimeOut, TQVAdrISEventSt::aeRxdError, TQVAdrISEventSt::aeBroadcastSent,
                    TQVAdrISEventSt::aePrzerwano, TQVAdrISEventSt::aeNieZnam}) {
        // Each result is tried with and without received bytes, since a raw dump changes the
        // length only for those results that show one.
        for (int32_t count : {0, 3}) {
            TAdrISDebugRec r;
            r.Paczka = packet.get();
            r.Status = st;
            r.Buf = raw;
            r.BufCount = count;
            wpisy.push_back(RecordEntry(r, 0));
        }
    }
    {
        TAdrISDebugRec r;
        r.Kierunek = 1;
        r.Paczka = packet.get();
        // Names that could upset a width: one letter outside ASCII, and one longer than the five
        // places of the name column.
        r.NazwaUrz = QStringLiteral("Ź");
        wpisy.push_back(RecordEntry(r, 0));
        r.NazwaUrz = QStringLiteral("ABCDEFG");
        wpisy.push_back(RecordEntry(r, 0));
    }
    const QTime when(9, 5, 7, 42);
    for (const TWpisMonitora& w : wpisy) {
        const QString tresc = TrescLinii(w, PolaWpisu(w));
        EXPECT_EQ(ContentLength(w), tresc.size()) << tresc.toStdString();
        // the saved form of the same line, built the fast way
        for (int32_t nr : {7, 1234567}) {
            // The buffer starts with a character so that the check also fails if the call replaces
            // the content instead of appending to it.
            QByteArray fast("x");
            DopiszLinieAnsi(fast, w, nr, 3, when);
            // StoredLineText removes the kind and its bar, which are not part of the saved text.
            // Number 7 is padded, while 1234567 is wider than its six places and pushes the rest
            // of the line to the right.
            EXPECT_EQ(fast, "x" + xml::EncodeAnsi(StoredLineText(GlowaLinii(0, nr, 3, when)) + tresc))
                << tresc.toStdString();
        }
    }
    // The 2 taken off is the kind digit and its bar. 999999 still fits in six places and 1000000
    // makes the head one longer. INT32_MIN has no positive counterpart in 32 bits, so digits
    // cannot be counted by simply negating it.
    for (int32_t n : {0, 1, 999999, 1000000, 12345678, -5, INT32_MAX, INT32_MIN})
        EXPECT_EQ(HeadLength(n, 7), GlowaLinii(0, n, 7, QTime(1, 2, 3, 4)).size() - 2) << n;
}

TEST(MonitorFrame, ResetWinsOverErrorOnlyOnAnswers)
{
    auto p = std::make_unique<TPaczka>();
    p->Adres = 0x81;
    // In the status byte 0x02 reports a reset and 0x01 an error; the two flags say which of them
    // are to be marked. 0x83 has both bits, so it gives Reset when both flags are on and Error
    // when only error is. 0x01 with only reset on gives None.
    const struct { uint8_t kier; TQVAdrISEventSt st; uint8_t sts; bool reset, error; TRamkaLinii result; } cases[] = {
        {0, TQVAdrISEventSt::aeAnswer, 0x83, true, true, TRamkaLinii::Reset},
        {0, TQVAdrISEventSt::aeAnswer, 0x83, false, true, TRamkaLinii::Error},
        {0, TQVAdrISEventSt::aeAnswer, 0x83, false, false, TRamkaLinii::None},
        {0, TQVAdrISEventSt::aeAnswer, 0x01, true, true, TRamkaLinii::Error},
        {0, TQVAdrISEventSt::aeAnswer, 0x01, true, false, TRamkaLinii::None},
        {0, TQVAdrISEventSt::aeAnswer, 0x02, false, true, TRamkaLinii::None},
        {0, TQVAdrISEventSt::aeAnswer, 0x1C, true, true, TRamkaLinii::None},
        // a request's command byte has the same bits but no status letters
        {1, TQVAdrISEventSt::aeAnswer, 0x83, true, true, TRamkaLinii::None},
        {0, TQVAdrISEventSt::aeNieZnam, 0x83, true, true, TRamkaLinii::None},
    };
    for (const auto& c : cases) {
        // On an answer the command field holds the status byte, so one packet serves all the
        // cases.
        p->Komenda = c.sts;
        TAdrISDebugRec r;
        r.Kierunek = c.kier;
        r.Paczka = p.get();
        r.Status = c.st;
        EXPECT_EQ(RamkaLinii(RecordEntry(r, 0), c.reset, c.error), c.result)
            << int(c.kier) << ' ' << int(c.sts) << ' ' << c.reset << c.error;
    }
}

} // namespace
} // namespace klv05::monitor
