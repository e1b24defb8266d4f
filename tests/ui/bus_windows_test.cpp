// The bus status, device search and device information windows: their rules as plain
// functions, and the windows offscreen on the real chain (port, link, master, the KLV05
// device object) against simulated devices on a pty.

#include "com_number.h"
#include "pump_events.h"
#include "sim_bus_on_pty.h"
#include "ui_test_support.h"

#include "busmaster/QVAdrISServer.h"
#include "busmaster/window_hooks.h"
#include "framework/datetime.h"
#include "ledmodule/klv05_session.h"
#include "link/window_hooks.h"
#include "protocol/records.h"
#include "sim/bus.h"
#include "sim/klv05_device.h"
#include "storage/QVDataStorageXML.h"
#include "ui/QVAdrISServerInfoForm.h"
#include "ui/QVAdrISServerSzukUrzForm.h"
#include "ui/UrzInfoForm.h"
#include "ui/window_font.h"
#include "ui/window_scale.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

namespace klv05::ui {
namespace {

using busmaster::TTimePoint;
using busmaster::TQVAdrISServer;
using busmaster::TStatusUrzadzenia;
using busmaster::TUrzSts;
using klv05::test::PumpEventsUntil;
using namespace std::chrono_literals;

// The rules put plain QColor values into their cells and the tests compare them exactly. The green
// is therefore (0, 128, 0), not Qt::green, which is (0, 255, 0) and would not compare equal.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);
const QColor kMaroon(128, 0, 0);

// A fixed "now" well away from the clock's epoch.
const TTimePoint kNow = TTimePoint{} + 100h;

// Gives UTF-8, so a text can be compared with a narrow literal, Polish letters included, and gtest
// prints it readably when a comparison fails.
std::string S(const QString& s)
{
    return s.toStdString();
}

// Whether a window that closed itself is gone. Its deletion was posted while no event loop
// of the test ran, so the test's own loops leave it waiting: it is carried out here.
template <class W>
bool Freed(const QPointer<W>& w)
{
    // A null receiver with the DeferredDelete type carries out the posted deletions of any object
    // of this thread, not just of `w`. The QPointer turns null once its window is destroyed, so
    // this can be called again and again as a wait condition.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.isNull();
}

// ---- The rules -----------------------------------------------------------------------

TEST(BusStatusRules, TimeSinceIsHoursMinutesSecondsMilliseconds)
{
    // Hours are not folded into days and may take more than two digits: 100h gives
    // "100:00:00.000". As kNow is the epoch plus 100h, that case starts at TTimePoint{} itself.
    // The status cell shows that value as not seen, while TimeSince simply measures from it. A
    // negative span is held at zero.
    const struct
    {
        std::chrono::milliseconds ago;
        const char* text;
    } cases[] = {
        {30s, "00:00:30.000"},
        {0ms, "00:00:00.000"},
        {1h + 2min + 3s + 456ms, "01:02:03.456"},
        {59s + 999ms, "00:00:59.999"},
        {100h, "100:00:00.000"},
        {-5s, "00:00:00.000"}, // a clock behind the record
    };
    // The time point is built backwards from kNow, so the result does not depend on the real
    // clock.
    for (const auto& c : cases)
        EXPECT_EQ(S(TimeSince(kNow - c.ago, kNow)), c.text) << c.ago.count() << " ms";
}

// A row of a present device at 0x12 whose status cell is under test.
TStatusRow StatusRow(bool ok)
{
    // Gives a row whose values sit away from the limits under test: the last transmission is 10 ms
    // old, well inside both polling periods. A test then changes just the field it is about. The
    // two periods differ, 1000 and 2000, so that using the wrong one shows up as a wrong colour.
    TStatusRow w;
    w.Adres = 0x12;
    w.UrzSts = ok ? TUrzSts::usOK : TUrzSts::usBrak;
    w.CoIleGetID_OK = 1000;
    w.CoIleGetID_Lost = 2000;
    w.Rec.FCzasLastTrans = kNow - 10ms;
    // Appears in the cell as " [  250ms]", and just for a row that is OK.
    w.Rec.FCzasOdPrevTrans = 250;
    return w;
}

// Both times follow the same rule, so one table serves both labels. Red means less than a minute
// ago: 59999 ms is still red, 60000 ms is black. A device that is not OK gives "-" even when a
// time is on record, while an OK device without a time gives "---".
TEST(BusStatusRules, SinceLastResetAndError)
{
    const struct
    {
        bool ok;
        std::optional<std::chrono::milliseconds> ago; // none: never seen
        const char* text;
        QColor colour;
    } cases[] = {
        {true, 30s, "00:00:30.000", kRed},          // under one minute
        {true, 59999ms, "00:00:59.999", kRed},
        {true, 60s, "00:01:00.000", kBlack},
        {true, 2h, "02:00:00.000", kBlack},
        {true, std::nullopt, "---", kBlue},
        {false, 30s, "-", kBlue},                     // a device that is not OK says nothing
        {false, std::nullopt, "-", kBlue},
    };
    for (const auto& c : cases) {
        for (const char* label : {"Od ost RESET: ", "Od ost ERROR: "}) {
            TStatusRow w = StatusRow(c.ok);
            // A default-constructed time point is how the record says that the event has not been
            // seen.
            const TTimePoint when = c.ago ? kNow - *c.ago : TTimePoint{};
            // Sets one of the two times and leaves the other at its default, so a cell that mixed
            // them up would show the wrong text under the label being checked.
            if (QLatin1String(label) == QLatin1String("Od ost RESET: "))
                w.Rec.FCzasLastReset = when;
            else
                w.Rec.FCzasLastError = when;
            const TCell k = StatusCell(w, kNow);
            // Value looks a fragment up by the label before it and can give null. The assertion
            // has to come before the pointer is used, or a missing label would crash the test
            // instead of failing it.
            const TFragment* v = k.Value(QString::fromLatin1(label));
            ASSERT_NE(v, nullptr) << label;
            EXPECT_EQ(S(v->Tekst), c.text) << label;
            EXPECT_EQ(v->Color, c.colour) << label << c.text;
            EXPECT_TRUE(v->Bold);
        }
    }
}

// The limit belongs to the green side: with a period of 1000, 1000 ms is green and 1001 ms red. A
// row that is not OK is measured against 2000 instead, so 1500 ms is still green there. The number
// is right-aligned to five places and a longer one is not cut, as 123456 shows. The previous
// interval depends on the OK state alone, so it stays even where the current time is "-".
TEST(BusStatusRules, SinceLastTransmissionColouredByThePollingPeriod)
{
    const struct
    {
        bool ok;
        std::optional<std::chrono::milliseconds> ago;
        const char* text;
        QColor colour;
        bool previous; // " [  250ms]" follows
    } cases[] = {
        {true, 1000ms, " 1000ms", kGreen, true},  // OK: CoIleGetID_OK
        {true, 1001ms, " 1001ms", kRed, true},
        {false, 1500ms, " 1500ms", kGreen, false}, // not OK: CoIleGetID_Lost
        {false, 2000ms, " 2000ms", kGreen, false},
        {false, 2001ms, " 2001ms", kRed, false},
        {true, 123456ms, "123456ms", kRed, true},
        {true, -1ms, "-", kBlue, true},            // a clock behind the record
        {false, std::nullopt, "-", kBlue, false},  // never addressed
    };
    for (const auto& c : cases) {
        TStatusRow w = StatusRow(c.ok);
        // No value leaves the time at its default, which the cell shows as "-" in blue, the same
        // as for a time later than kNow.
        w.Rec.FCzasLastTrans = c.ago ? kNow - *c.ago : TTimePoint{};
        const TCell k = StatusCell(w, kNow);
        // The line is taken by its position, so the cell must have its five lines before index 1
        // is used.
        ASSERT_EQ(k.Linie.size(), 5u);
        const TLinia& l = k.Linie[1];
        // Three fragments are the label, the time and the previous interval. A row that is not OK
        // ends after the second, and l[2] must not be touched then.
        ASSERT_EQ(l.size(), c.previous ? 3u : 2u) << c.text;
        EXPECT_EQ(S(l[0].Tekst), "Od ost trans: ");
        EXPECT_EQ(l[0].Color, kBlack);
        EXPECT_FALSE(l[0].Bold);
        EXPECT_EQ(S(l[1].Tekst), c.text);
        EXPECT_EQ(l[1].Color, c.colour) << c.text;
        if (c.previous) {
            EXPECT_EQ(S(l[2].Tekst), " [  250ms]");
            EXPECT_EQ(l[2].Color, kMaroon);
            EXPECT_TRUE(l[2].Bold);
        }
    }
}

// The state name, its colour and the picture of the device cell are checked from one table because
// they all come from UrzSts. usBrak and usBadID share picture 0, so there only the name and colour
// tell them apart.
TEST(BusStatusRules, StatusCellQueueAndStateName)
{
    const struct
    {
        TUrzSts sts;
        const char* name;
        QColor colour;
        int picture;
    } cases[] = {
        {TUrzSts::usBrak, "Brak", kRed, 0},
        {TUrzSts::usOK, "OK", kGreen, 1},
        {TUrzSts::usBadID, "Nieprawidłowe ID", kBlack, 0},
        {TUrzSts::usReadSettings, "Odczyt ustawień...", kBlue, 2},
    };
    for (const auto& c : cases) {
        TStatusRow w = StatusRow(false);
        // Replaces the state StatusRow has set; the rest of the row does not matter to the
        // fragments checked here.
        w.UrzSts = c.sts;
        w.IleWKolejce = 3;
        const TCell k = StatusCell(w, kNow);
        const TFragment* queue = k.Value(QStringLiteral("Rozk w kolejce: "));
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(S(queue->Tekst), "3");
        EXPECT_EQ(queue->Color, kBlack);
        EXPECT_TRUE(queue->Bold);
        const TFragment* state = k.Value(QStringLiteral("Status: "));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(S(state->Tekst), c.name);
        EXPECT_EQ(state->Color, c.colour);
        // The picture belongs to the device cell, not to the status cell, but is chosen by the
        // same state.
        EXPECT_EQ(DeviceCell(w).Obrazek, c.picture) << c.name;
    }
}

// Three rows are built one from another: no object, a device object, and an object that is not a
// device. ObjectPresent brings the "obj:" and "cl:" lines, while the name after "Info:" comes with
// a device.
TEST(BusStatusRules, DeviceCell)
{
    TStatusRow bare;
    bare.Adres = 0x5A;
    // Only the address and an empty "Info:  " line without a bound object.
    EXPECT_EQ(S(DeviceCell(bare).Tekst()), "Adres: 0x5A\nInfo:  \n");
    // One fragment means that the label stands without any value fragment after it, not with an
    // empty one.
    EXPECT_EQ(DeviceCell(bare).Linie[1].size(), 1u);

    TStatusRow bound = bare;
    bound.Adres = 0x01;
    // From here the row has an object. The name and class are given as texts, so the rule can be
    // tested without creating a real device object.
    bound.ObjectPresent = true;
    bound.ObjectName = QStringLiteral("MainForm.KLV05");
    bound.ObjectClass = QStringLiteral("TQVZentUrz_01_047_02_KLV05");
    bound.IsDevice = true;
    bound.NazwaUrz = QStringLiteral("KLV05");
    bound.UrzSts = TUrzSts::usReadSettings;
    const TCell k = DeviceCell(bound);
    EXPECT_EQ(S(k.Tekst()), "Adres: 0x01\nInfo:  KLV05\n\n   obj:MainForm.KLV05\n    cl:TQVZentUrz_01_047_02_KLV05");
    // Picture 2 comes from usReadSettings, set above; having an object does not change the choice.
    EXPECT_EQ(k.Obrazek, 2);
    EXPECT_EQ(k.Value(QStringLiteral("Adres: "))->Color, kBlue);
    EXPECT_TRUE(k.Value(QStringLiteral("Adres: "))->Bold);

    // An object that is no device of the family: no name, but the object lines.
    TStatusRow other = bound;
    // The name is cleared too, so the row matches what an unknown object would give. The "obj:"
    // and "cl:" lines must remain, as they do not depend on IsDevice.
    other.IsDevice = false;
    other.NazwaUrz.clear();
    EXPECT_EQ(S(DeviceCell(other).Tekst()),
              "Adres: 0x01\nInfo:  \n\n   obj:MainForm.KLV05\n    cl:TQVZentUrz_01_047_02_KLV05");
}

// A device known by its program records, with the maker's and the user's data valid. The years are
// two digits and shown from 2000, so 24 becomes 2024. ID 1, 47, 2 is shown in decimal with leading
// zeros as "01.0047.02". Minutes and seconds are not set, hence "12:00:00" in the expected texts.
TStatusUrzadzenia ProgramRecords()
{
    TStatusUrzadzenia r;
    // This flag, not the validity flags, makes the cells use the program records. Without it the
    // same record would be shown as one known by its identity record.
    r.FPytajOProgID = true;
    r.ProgInfoOK = true;
    r.ProgInfo.ID_Odbiorca = 1;
    r.ProgInfo.ID_Projekt = 47;
    r.ProgInfo.ID_Program = 2;
    r.ProgInfo.HW_Wersja_MAIN = 1;
    r.ProgInfo.Wersja = 3;
    r.ProgInfo.DataAsm_Y = 24;
    r.ProgInfo.DataAsm_M = 7;
    r.ProgInfo.DataAsm_D = 31;
    r.ProgInfo.DataAsm_H = 12;
    r.ProgInfo.UstawNazwe(QStringLiteral("KLV05"));
    // The maker's and the user's data each have their own validity flag, so a test can take one
    // away and leave the other.
    r.MyDataOK = true;
    r.MyData.Serial = 4711;
    r.UserDataOK = true;
    r.UserData.Serial = 1001;
    r.UserData.DataProd_Y = 24;
    r.UserData.DataProd_M = 3;
    r.UserData.DataProd_D = 15;
    r.UserData.UstawKoment(QStringLiteral("Hala 2, tablica A"));
    return r;
}

// A device known by its identity record: FPytajOProgID stays at its default. The two halves, Info
// and Info2, have separate validity flags, and the assembly date comes from the second.
TStatusUrzadzenia IdentityRecord()
{
    TStatusUrzadzenia r;
    r.InfoOK = true;
    r.Info.ID = 0x1A2B;
    r.Info.NUM = 7;
    r.Info.VER = 258;
    r.Info.DataProd = framework::EncodeDate(2024, 3, 15);
    r.Info2OK = true;
    // A date and a time of day add up to one value, shown later as "2024.07.31 12:00:05".
    r.Info2.DataAsm = framework::EncodeDate(2024, 7, 31) + framework::EncodeTime(12, 0, 5);
    return r;
}

// Two different texts are kept apart. "brak danych" means that the record could be had but is not
// valid, "opcja niedostępna" that this kind of device has no user data to show. Both are crossed
// out. A missing maker's record is milder: just the serial number becomes "-" and the cell is not
// crossed out.
TEST(BusStatusRules, InfoAndDataCells)
{
    // Leaves the rest of the row at its defaults: the expected texts of these two cells come from
    // the record alone.
    const auto row = [](const TStatusUrzadzenia& r) {
        TStatusRow w;
        w.Rec = r;
        return w;
    };
    TStatusUrzadzenia noMaker = ProgramRecords();
    noMaker.MyDataOK = false;
    TStatusUrzadzenia noUser = ProgramRecords();
    noUser.UserDataOK = false;
    TStatusUrzadzenia noProg = ProgramRecords();
    noProg.ProgInfoOK = false;
    TStatusUrzadzenia noInfo = IdentityRecord();
    noInfo.InfoOK = false;
    // Identity record valid, but the address is known by its program records.
    TStatusUrzadzenia progModeWithInfo = IdentityRecord();
    // Program mode wins even though InfoOK is set: with no valid program records both cells say
    // "brak danych", and the identity data are not used instead.
    progModeWithInfo.FPytajOProgID = true;

    // A null text means that the case says nothing about that cell and its check is skipped,
    // together with the crossed-out flag.
    const struct
    {
        const char* name;
        TStatusUrzadzenia rec;
        const char* info;
        bool infoCrossed;
        const char* data;
        bool dataCrossed;
    } cases[] = {
        {"program records", ProgramRecords(),
         "ID:      01.0047.02/1.0\nNazwa:   KLV05\nWersja:  3\nDataASM: 2024.07.31 12:00:00\nNrSer:   4711", false,
         "Serial:  1001\nDataProd:2024.03.15\nHala 2, tablica A", false},
        {"no maker's data", noMaker,
         "ID:      01.0047.02/1.0\nNazwa:   KLV05\nWersja:  3\nDataASM: 2024.07.31 12:00:00\nNrSer:   -", false,
         "Serial:  1001\nDataProd:2024.03.15\nHala 2, tablica A", false},
        {"no user data", noUser, nullptr, false, "brak danych", true},
        {"no program record", noProg, "brak danych", true, nullptr, false},
        {"identity record", IdentityRecord(),
         "ID:       0x1A2B\nNUM:   7, VER: 258\nDataProd: 2024.03.15\nDataASM:  2024.07.31 12:00:05", false,
         "opcja niedostępna", true},
        {"no identity record", noInfo, "brak danych", true, "opcja niedostępna", true},
        {"identity record, program mode", progModeWithInfo, "brak danych", true, "brak danych", true},
    };
    for (const auto& c : cases) {
        const TCell info = InfoCell(row(c.rec));
        const TCell data = DataCell(row(c.rec));
        if (c.info) {
            EXPECT_EQ(S(info.Tekst()), c.info) << c.name;
            EXPECT_EQ(info.Przekreslona, c.infoCrossed) << c.name;
        }
        if (c.data) {
            EXPECT_EQ(S(data.Tekst()), c.data) << c.name;
            EXPECT_EQ(data.Przekreslona, c.dataCrossed) << c.name;
        }
    }
    // The user's comment is wrapped into the cell, not a line of its own.
    const TCell data = DataCell(row(ProgramRecords()));
    // The two lines are the serial number and the date. Tekst() still joins the comment to them,
    // which is why the table above expects it in the text.
    EXPECT_EQ(data.Linie.size(), 2u);
    EXPECT_EQ(S(data.Komentarz), "Hala 2, tablica A");
}

// The comment is drawn in the cell's bold font, broken between words; only a word wider than
// the cell is broken within it, and the device's own line ends end a line.
TEST(BusStatusRules, CommentWrapsAtWordsIntoTheCell)
{
    // The font must be the one the cell is drawn with, since the breaks depend on its widths.
    const QFont font = FixedPitchFont(true);
    const QFontMetrics fm(font);
    // Cell widths are given as sample texts, so the expected breaks hold whatever font size the
    // machine has. In the narrow cell 11 characters fit: "szafa sterownicza" needs 17 and
    // "sterownicza A" 13, so each word gets a line. With five characters "Rozdzielnia" breaks into
    // 5 + 5 + 1. The pair "\r\n" is a single line end and leaves no empty line between.
    const struct
    {
        const char* name;
        QString comment;
        QString widthOf; // the cell is as wide as this text
        QStringList lines;
    } cases[] = {
        {"words", QStringLiteral("Hala 2, szafa sterownicza A, wejście od rampy"),
         QStringLiteral("Hala 2, szafa sterownicza"),
         {QStringLiteral("Hala 2, szafa sterownicza"), QStringLiteral("A, wejście od rampy")}},
        {"narrow cell", QStringLiteral("szafa sterownicza A"), QStringLiteral("sterownicza"),
         {QStringLiteral("szafa"), QStringLiteral("sterownicza"), QStringLiteral("A")}},
        {"line ends", QStringLiteral("Hala 2\r\nszafa A"), QStringLiteral("Hala 2, szafa sterownicza"),
         {QStringLiteral("Hala 2"), QStringLiteral("szafa A")}},
        {"a word wider than the cell", QStringLiteral("Rozdzielnia"), QStringLiteral("Rozdz"),
         {QStringLiteral("Rozdz"), QStringLiteral("ielni"), QStringLiteral("a")}},
    };
    for (const auto& c : cases) {
        const int width = fm.horizontalAdvance(c.widthOf);
        const QStringList lines = LinieKomentarza(c.comment, font, width);
        // Joined with a bar, so a failure shows where the breaks fell. The spaces at the breaks
        // are dropped, and a leftover one would make the texts differ.
        EXPECT_EQ(S(lines.join(u'|')), S(c.lines.join(u'|'))) << c.name;
        // Checks the rule itself besides the expected lines: no line may be wider than the cell,
        // not even one with a broken word.
        for (const QString& l : lines)
            EXPECT_LE(fm.horizontalAdvance(l), width) << c.name << ": " << S(l);
    }
}

// AppendAddress returns the new list rather than changing its argument, so the result has to be
// assigned back. An address that was not found leaves the list as it was, and the separator
// appears just between entries: the first one gives "05H" without a comma.
TEST(SearchRules, FoundAddressesListed)
{
    QString list;
    for (int a = 0; a <= 0x7F; ++a)
        list = AppendAddress(list, uint8_t(a), a == 0x12 || a == 0x5A);
    EXPECT_EQ(S(list), "12H, 5AH");
    EXPECT_EQ(S(AppendAddress(QString(), 0x05, true)), "05H");
    EXPECT_EQ(S(AppendAddress(QStringLiteral("05H"), 0x06, false)), "05H");
}

// An address lies at x = 2 + (addr - min) * 200 / (max - min). For 50 in 0..100 that is 102, and
// the bar covers the 50 pixels before it, from 52. For 10 it is 22, so the bar would start at -28
// and is cut to 2, while its shade keeps -28. Found addresses are marked up to and including the
// current one: at 50 the lines are 22 and 82, and 90 has none yet.
TEST(SearchRules, Strip)
{
    std::array<bool, 256> found{};
    // Decimal addresses, chosen so that the current addresses of the cases fall before, on,
    // between and after them.
    found[10] = found[40] = found[90] = true;
    // 204 pixels wide: 200 inside, 2 pixels per address for 0..100.
    const struct
    {
        int min, max, addr;
        double barLeft, barRight, shadeFrom;
        std::vector<int> lines;
    } cases[] = {
        {0, 100, 50, 52, 102, 52, {22, 82}},
        {0, 100, 10, 2, 22, -28, {22}},       // cut at the inner edge, shade as it is there
        {0, 100, 0, 2, 2, -48, {}},
        {0, 100, 100, 152, 202, 152, {22, 82, 182}},
        {0, 127, 64, std::round(2 + 64 * 200.0 / 127) - 50, std::round(2 + 64 * 200.0 / 127),
         std::round(2 + 64 * 200.0 / 127) - 50, {int(std::lround(2 + 10 * 200.0 / 127)), int(std::lround(2 + 40 * 200.0 / 127))}},
    };
    for (const auto& c : cases) {
        const auto r = RysunekPaska(QSize(204, 22), c.min, c.max, c.addr, found);
        // The drawing is optional, so its presence is asserted before the fields are read.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->Ramka, QRect(0, 0, 204, 22));
        EXPECT_DOUBLE_EQ(r->Pasek.left(), c.barLeft) << c.addr;
        EXPECT_DOUBLE_EQ(r->Pasek.right(), c.barRight) << c.addr;
        // The shade starts 50 pixels before the bar's end even where the bar itself is cut, so its
        // colours do not shift near the left edge.
        EXPECT_DOUBLE_EQ(r->CienOd, c.shadeFrom) << c.addr;
        EXPECT_DOUBLE_EQ(r->CienDo, c.barRight) << c.addr;
        EXPECT_DOUBLE_EQ(r->Pasek.height(), 14);
        // The frame takes 2 pixels above and below, leaving 18 of 22; a bar of 14 leaves 2 more on
        // each side, so it starts at 2 + 2 = 4.
        EXPECT_DOUBLE_EQ(r->Pasek.top(), 4); // centred in the 18 inner pixels
        EXPECT_EQ(r->Linie, c.lines) << c.addr;
    }
    // With min equal to max there is no range to divide by, so no drawing is given.
    EXPECT_FALSE(RysunekPaska(QSize(204, 22), 5, 5, 5, found).has_value());
}

// The devices are counted and listed by their Jest flag, in address order. The list is
// value-initialised, so unset fields read as zero: NUM of 0x5A is shown as 0.
TEST(SearchRules, TheResultNamesTheFoundDevices)
{
    busmaster::TSzukUrzList list{};
    list[0x01].Jest = true;
    list[0x01].Info.ID = 0x0147;
    list[0x01].Info.NUM = 2;
    list[0x01].Info.VER = 1;
    list[0x5A].Jest = true;
    list[0x5A].Info.ID = 0x045A;
    list[0x5A].Info.VER = 12;
    list[0x5A].Info.DataProd = framework::EncodeDate(2024, 3, 15);
    // Has an ID but not the flag, so it must appear in neither the count nor the details.
    list[0x30].Info.ID = 0x1111; // asked, but no device there
    const TSearchResult found = SearchResult(list, false);
    EXPECT_EQ(S(found.Tekst), "Wyszukiwanie zakończone.\nZnalezione urządzenia (2): 01H, 5AH");
    // The date of 0x01 is left at zero. Its expected text is taken from FormatDate, so this test
    // does not fix how a zero date looks.
    EXPECT_EQ(S(found.Szczegoly), "01H  ID: 0x0147  NUM: 2  VER: 1  DataProd: " + S(framework::FormatDate(0)) +
                                      "\n5AH  ID: 0x045A  NUM: 0  VER: 12  DataProd: 2024.03.15");

    // Breaking off changes the first sentence alone; the devices found until then are still
    // reported.
    const TSearchResult interrupted = SearchResult(list, true);
    EXPECT_EQ(S(interrupted.Tekst), "Wyszukiwanie przerwane.\nZnalezione urządzenia (2): 01H, 5AH");
    const TSearchResult none = SearchResult(busmaster::TSzukUrzList{}, false);
    EXPECT_EQ(S(none.Tekst), "Wyszukiwanie zakończone.\nNie znaleziono żadnego urządzenia.");
    EXPECT_TRUE(none.Szczegoly.isEmpty());
}

// Whether the point of `w` can be seen: inside `w` and inside each widget around it.
bool SeenInItsWindow(const QWidget* w, QPoint p)
{
    // Goes up through the parents and gives up at the first one whose rectangle does not contain
    // the point. A label scrolled out of its viewport is caught this way although the label itself
    // is laid out whole. A null widget gives false.
    for (; w; w = w->parentWidget()) {
        if (!w->rect().contains(p))
            return false;
        // The walk must end at the window: its own position is on the screen and no longer says
        // anything about clipping.
        if (w->isWindow())
            return true;
        // The next parent's rectangle is in that parent's coordinates, so the point is converted
        // before the next step.
        p = w->mapToParent(p);
    }
    return false;
}

// A bus full of devices: the list of found addresses is laid out whole, and its last line,
// the address found last, is in view.
TEST(SearchWindow, ManyFoundAddressesAreNotCut)
{
    TQVAdrISServerSzukUrzForm window;
    // No server is bound: the window is filled by hand and needs no bus or running search.
    window.Ustaw(nullptr, 0, 127);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Taken before any address is added, to show at the end that the growing list has not enlarged
    // the window.
    const QSize size = window.size();
    // Adds 0 to 126, so the last entry is 7EH. Refreshing after each address makes the list grow
    // step by step instead of being laid out once.
    for (int a = 0; a < 127; ++a) {
        window.DodajAdres(uint8_t(a), true);
        window.Odswiez();
    }
    QLabel* list = window.lAdresy;
    ASSERT_TRUE(list->text().endsWith(QStringLiteral("7DH, 7EH")));
    // The layout may need a few turns of the event loop. The result of the wait is not used: the
    // check below reports a list that is still too low, with its two heights.
    PumpEventsUntil([&] { return list->height() >= list->heightForWidth(list->width()); }, 1s);
    EXPECT_GE(list->height(), list->heightForWidth(list->width())) << "every line is laid out";
    // Two pixels inside the corner, so the point is surely within the label. The bottom left
    // corner shows that the list has scrolled to its end.
    EXPECT_TRUE(SeenInItsWindow(list, QPoint(2, list->height() - 2))) << "the last line is in view";
    // The bottom right corner shows that the label is not wider than the view, so its lines wrap
    // rather than run out at the side.
    EXPECT_TRUE(SeenInItsWindow(list, QPoint(list->width() - 2, list->height() - 2))) << "wrapped at the side";
    EXPECT_EQ(window.size(), size) << "the window keeps its size";
}

// A state other than usOK gives one sentence and no record at all. When the state is OK, the text
// is built from whichever kind of record the device is known by. One data object is changed step
// by step, so each part starts from what the part before left.
TEST(UrzInfoRules, TextByState)
{
    TDeviceInfoData d;
    d.Adres = 0x1F;
    for (auto [sts, text] : {std::pair{TUrzSts::usBrak, "Brak połączenia."},
                             std::pair{TUrzSts::usBadID, "Podłączono nieprawidłowe urządzenie!"},
                             std::pair{TUrzSts::usReadSettings, "Odczyt nastaw..."}}) {
        d.UrzSts = sts;
        EXPECT_EQ(S(DeviceInfoText(d)), text);
    }

    // Known by its identity record.
    d.UrzSts = TUrzSts::usOK;
    // The address and ID are in lower-case hexadecimal here, "0x1a2b", while the grid of the
    // status window writes "0x1A2B".
    d.ID = 0x1A2B;
    d.Info.InfoOK = true;
    d.Info.Info = IdentityRecord().Info;
    d.Info2OK = true;
    d.Info2 = IdentityRecord().Info2;
    EXPECT_EQ(S(DeviceInfoText(d)), "Adres:    0x1f (31)\n"
                                  "ID:       0x1a2b\n"
                                  "NUM:      7\n"
                                  "VER:      258\n"
                                  "DataProd: 2024.03.15\n"
                                  "DataAsm:  2024.07.31 12:00:05");
    // Just the assembly date comes from the second record, so losing that record turns one line
    // into "-" and leaves the rest.
    d.Info2OK = false;
    EXPECT_TRUE(DeviceInfoText(d).endsWith(QStringLiteral("\nDataAsm:  -")));

    // Known by its program records: the maker's data valid, the user's not.
    const TStatusUrzadzenia r = ProgramRecords();
    // The identity record above is still marked valid. With ID at 0 and the program record valid,
    // the text must nevertheless come from the program records.
    d.ID = 0;
    d.ProgInfo.InfoOK = true;
    d.ProgInfo.Info = r.ProgInfo;
    // Fills the bytes with 0x00, 0x11, ... 0xFF; 15 * 0x11 is 255, so the last still fits. As the
    // bytes all differ, the expected "0011.2233. ..." also proves their order and the grouping by
    // two.
    for (std::size_t i = 0; i < 16; ++i)
        d.ProgInfo.InfoDev.uID[i] = uint8_t(i * 0x11);
    d.ProgInfo.APIInfo.Wersja = 2;
    d.ProgInfo.MyDataOK = true;
    d.ProgInfo.MyData.Serial = 4711;
    // The maker's date differs from the user's, 2023.12.01 against 2024.03.15, so the two blocks
    // cannot be mixed up unnoticed.
    d.ProgInfo.MyData.DataProd_Y = 23;
    d.ProgInfo.MyData.DataProd_M = 12;
    d.ProgInfo.MyData.DataProd_D = 1;
    d.ProgInfo.MyData.UstawKoment(QStringLiteral("partia 7"));
    d.ProgInfo.UserDataOK = false;
    EXPECT_EQ(S(DeviceInfoText(d)), "Adres:      0x1f (31)\n"
                                  "ID:         01.0047.02/1.0\n"
                                  "Nazwa:      KLV05\n"
                                  "Wersja:     3\n"
                                  "DataAsm:    2024.07.31 12:00:00\n"
                                  "uqID:       0011.2233.4455.6677.8899.AABB.CCDD.EEFF\n"
                                  "\n"
                                  "Wersja API: 2\n"
                                  "\n"
                                  "Dane urządzenia (producenta):\n"
                                  "Nr ser:     4711\n"
                                  "DataProd:   2023.12.01\n"
                                  "Komentarz:\n"
                                  "partia 7\n"
                                  "\n"
                                  "Dane urządzenia (użytkownika):\n"
                                  "b/d");
    // The same with the validity swapped: the missing block shrinks to "b/d" under its heading,
    // and the other is written in full.
    d.ProgInfo.MyDataOK = false;
    d.ProgInfo.UserDataOK = true;
    d.ProgInfo.UserData = r.UserData;
    EXPECT_TRUE(DeviceInfoText(d).endsWith(QStringLiteral("(producenta):\nb/d\n\nDane urządzenia (użytkownika):\n"
                                                         "Nr ser:     1001\nDataProd:   2024.03.15\nKomentarz:\n"
                                                         "Hala 2, tablica A")));
}

// ---- The windows on the real chain ------------------------------------------------------

// The module at 1 and two plain devices (0x12, 0x5A) on one simulated bus, the whole chain
// on it, and this file's windows in the window hooks.
class BusWindowsTest : public ::testing::Test
{
protected:
    // The module and its device object, unless a test leaves them out.
    virtual bool WithModule() const { return true; }

    // The order matters. The devices are put on the bus before it starts on the pty, and the hooks
    // are installed before the session, so that a window opened at any time is one of this file's.
    // The session comes last because it needs the pty's port.
    void SetUp() override
    {
        // gtest calls SetUp after the fixture is constructed, so a derived class's WithModule is
        // already in effect here.
        if (WithModule()) {
            ASSERT_TRUE(bus.AddKlv05(sim::DefaultKlv05Config(1)));
        }
        ASSERT_TRUE(bus.AddInfo(0x12, 0x0412));
        ASSERT_TRUE(bus.AddInfo(0x5A, 0x045A));
        const QString pty = klv05::test::StartOnPty(bus);
        ASSERT_FALSE(pty.isEmpty());

        previous = busmaster::WindowHooks::Installed();
        // Starts from the hooks already installed and replaces three, so the others stay as they
        // were. The untouched set is kept in `previous` for TearDown.
        busmaster::WindowHooks hooks = previous;
        hooks.InfoWindow = &TQVAdrISServerInfoForm::Window;
        hooks.SearchWindow = &TQVAdrISServerSzukUrzForm::Utworz;
        hooks.DeviceInfoWindow = &TUrzInfoForm::Pokaz;
        busmaster::WindowHooks::Install(hooks);
        previousLink = klv05::link::WindowHooks::Installed();
        // Starts from an empty set, not from the installed one: the link's own windows must not
        // open here.
        klv05::link::WindowHooks linkHooks;
        // Counts the call and returns false; the comma operator drops the count from the result.
        // The other two hooks just count.
        linkHooks.Konfiguruj = [this](klv05::link::TQVAdrIS&) { return ++konfiguruj, false; };
        linkHooks.ShowDebug = [this](klv05::link::TQVAdrIS&) { ++debug; };
        linkHooks.ShowDiag = [this](klv05::link::TQVAdrIS&) { ++diag; };
        klv05::link::WindowHooks::Install(linkHooks);

        ledmodule::Klv05SessionSettings settings;
        // The port settings take a COM number, so the pty's path is first mapped to one.
        settings.port.PortData = klv05::test::ComPortData(klv05::test::MapComNumber(pty));
        settings.link.Echo_Odrzuc = false;
        // Without the module the chain is built up to the master, and a test must not ask such a
        // session for a device object.
        session = std::make_unique<ledmodule::Klv05Session>(
            settings, nullptr, WithModule() ? ledmodule::kWholeChain : ledmodule::kUpToMaster);
        ASSERT_TRUE(session->Open()) << S(session->Port().LastErrTekst());
        if (WithModule()) {
            // The tests begin with a module that has already been recognised, so they can read its
            // records at once without waits of their own.
            ASSERT_TRUE(PumpEventsUntil([&] { return session->Device().UrzOK(); }, 10s)) << "the module is connected";
        }
    }
    // The windows are closed while their master still exists, then the session goes, then the
    // posted deletions are carried out so that no window reaches the next test. The hooks are put
    // back last, so this fixture's hooks stay installed during the closing.
    void TearDown() override
    {
        // topLevelWidgets returns a list of its own, so closing windows inside the loop does not
        // disturb it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TQVAdrISServerInfoForm*>(w))
                w->close();
        session.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        busmaster::WindowHooks::Install(previous);
        klv05::link::WindowHooks::Install(previousLink);
    }

    TQVAdrISServer& Master() { return session->Master(); }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A caller therefore
    // has to check the result for null itself.
    TQVAdrISServerInfoForm* OpenStatusWindow()
    {
        Master().Info_Pokaz();
        TQVAdrISServerInfoForm* w = TQVAdrISServerInfoForm::ServerWindow(Master());
        EXPECT_NE(w, nullptr);
        if (w) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        return w;
    }
    // The row of an address, -1 when it has none.
    static int RowOf(const TQVAdrISServerInfoForm& w, uint8_t busAddress)
    {
        // A row's number is the place of its address in the model's list. The list is rebuilt as
        // addresses come and go, so the number should be asked for again rather than kept.
        const auto& list = w.Model()->Lista();
        const auto it = std::find(list.begin(), list.end(), busAddress);
        return it == list.end() ? -1 : int(it - list.begin());
    }
    static TCell Cell(const TQVAdrISServerInfoForm& w, uint8_t busAddress, int column)
    {
        // The address must have a row: for one without, RowOf gives -1 and the model index is
        // invalid.
        return w.Model()->Cell(w.Model()->index(RowOf(w, busAddress), column));
    }
    // Right click on the row, then a click on the menu item, as a user does.
    void ChooseFromRowMenu(TQVAdrISServerInfoForm& w, uint8_t busAddress, QAction* item)
    {
        // Rectangles from visualRect are in the viewport's coordinates, so the event below is sent
        // to the viewport and not to the grid.
        const QRect cell = w.dgSts->visualRect(w.Model()->index(RowOf(w, busAddress), 1));
        ASSERT_TRUE(cell.isValid());
        // What a right click gives the grid (the test's mouse events make no context menu
        // event of their own).
        QWidget* viewport = w.dgSts->viewport();
        QContextMenuEvent click(QContextMenuEvent::Mouse, cell.center(), viewport->mapToGlobal(cell.center()));
        QApplication::sendEvent(viewport, &click);
        // A failed assertion leaves this helper alone; the calling test goes on and fails at its
        // own checks.
        ASSERT_TRUE(PumpEventsUntil([&] { return w.pmUrz->isVisible(); }, 2s)) << "the row's menu opens";
        EXPECT_EQ(w.MenuAddress(), busAddress);
        // A disabled item would swallow the click without doing anything, so this is settled
        // before clicking.
        ASSERT_TRUE(item->isEnabled());
        // The click goes to the item's place inside the open menu, so the test covers the way from
        // the item to its handler. If the handler opens a modal dialog, this call returns after
        // the dialog is closed.
        QTest::mouseClick(w.pmUrz, Qt::LeftButton, {}, w.pmUrz->actionGeometry(item).center());
        EXPECT_TRUE(PumpEventsUntil([&] { return !w.pmUrz->isVisible(); }, 2s));
    }

    // Declared before the session, so it is destroyed after it and the simulated devices outlast
    // the chain that talks to them.
    sim::Bus bus;
    std::unique_ptr<ledmodule::Klv05Session> session;
    busmaster::WindowHooks previous;
    klv05::link::WindowHooks previousLink;
    // Counts of the link hooks' calls, zero again for every test because gtest makes a new fixture
    // each time.
    int konfiguruj = 0, debug = 0, diag = 0;
};

TEST_F(BusWindowsTest, StatusWindowShowsTheModuleRow)
{
    TQVAdrISServerInfoForm* w = OpenStatusWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(S(w->windowTitle()), "QVAdrISServer [QVAdrISServer1]");
    EXPECT_EQ(S(w->lGetIdOK->text()), " 1000ms");
    EXPECT_EQ(S(w->lGetIdLost->text()), " 2000ms");
    // The plain devices at 0x12 and 0x5A are on the bus too, but nobody asked the master to watch
    // them, so they have no rows.
    EXPECT_EQ(w->Model()->Lista(), std::vector<uint8_t>{1});
    EXPECT_EQ(S(w->Model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString()), "Info");

    EXPECT_EQ(S(Cell(*w, 1, TInfoGridModel::kDevice).Tekst()),
              "Adres: 0x01\nInfo:  KLV05\n\n   obj:KLV05\n    cl:TQVZentUrz_01_047_02_KLV05");
    EXPECT_EQ(Cell(*w, 1, TInfoGridModel::kDevice).Obrazek, 1);
    const TCell status = Cell(*w, 1, TInfoGridModel::kStatus);
    EXPECT_EQ(S(status.Value(QStringLiteral("Status: "))->Tekst), "OK");
    EXPECT_EQ(status.Value(QStringLiteral("Status: "))->Color, kGreen);
    // The serial number is taken from the simulator's own configuration, so the test does not
    // depend on its value. The remaining fields must match the simulator's default data.
    EXPECT_EQ(S(Cell(*w, 1, TInfoGridModel::kInfo).Tekst()),
              "ID:      01.0047.02/1.0\nNazwa:   KLV05\nWersja:  3\nDataASM: 2024.07.31 12:00:00\nNrSer:   " +
                  S(sim::DefaultKlv05Config(1).MyData.PodajSerialStr()));
    EXPECT_EQ(S(Cell(*w, 1, TInfoGridModel::kData).Tekst()), "Serial:  1001\nDataProd:2024.03.15\nKLV05 sim");
    // The grid shows the same text (the model's display text is what the delegate draws).
    EXPECT_EQ(w->Model()->data(w->Model()->index(0, TInfoGridModel::kData), Qt::DisplayRole).toString(),
              QStringLiteral("Serial:  1001\nDataProd:2024.03.15\nKLV05 sim"));
    // The queue label follows the master.
    EXPECT_TRUE(PumpEventsUntil([&] { return w->lKolejka->text() == QString::number(Master().IleWKolejce()); }, 2s));
    // The sizes at a scale of 100 percent; the test of the scaled window starts from the same 72
    // pixels.
    EXPECT_EQ(w->dgSts->rowHeight(0), 72);
    EXPECT_EQ(w->dgSts->horizontalHeader()->height(), 21);

    // The link's windows go through the link.
    QTest::mouseClick(w->bConfiguration, Qt::LeftButton);
    QTest::mouseClick(w->bDebug, Qt::LeftButton);
    QTest::mouseClick(w->bDiag, Qt::LeftButton);
    // One click gives one call: each button reaches its own hook and none of the others.
    EXPECT_EQ(konfiguruj, 1);
    EXPECT_EQ(debug, 1);
    EXPECT_EQ(diag, 1);

    // Showing again brings up the same window; Info_Zamknij closes it.
    QPointer<TQVAdrISServerInfoForm> same = w;
    Master().Info_Pokaz();
    EXPECT_EQ(TQVAdrISServerInfoForm::ServerWindow(Master()), same.data());
    Master().Info_Zamknij();
    // The master lets go of the window at once, before the object is destroyed; its deletion is
    // posted and waited for in the next step.
    EXPECT_EQ(TQVAdrISServerInfoForm::ServerWindow(Master()), nullptr);
    EXPECT_TRUE(PumpEventsUntil([&] { return Freed(same); }, 2s)) << "the window is freed";
}

TEST_F(BusWindowsTest, ResetTimeShownAndClearedFromTheRowMenu)
{
    TQVAdrISServerInfoForm* w = OpenStatusWindow();
    ASSERT_NE(w, nullptr);
    // Starting the module for the test does not count as a reset, so the time is still unset.
    EXPECT_EQ(S(Cell(*w, 1, TInfoGridModel::kStatus).Value(QStringLiteral("Od ost RESET: "))->Tekst), "---");

    // "Reset urządzenia": the module restarts and its answers show the reset flag.
    ChooseFromRowMenu(*w, 1, w->aReset);
    // Waits for both: the reset flag can be seen before the module has been recognised again, and
    // the steps below use its row once it is OK.
    ASSERT_TRUE(PumpEventsUntil([&] {
        return Master().Sts_PodajStatusUrz(1).FCzasLastReset != TTimePoint{} && session->Device().UrzOK();
    }, 10s)) << "the reset is seen";
    unsigned restarts = 0;
    // Reads the count from the simulated module itself. The value 1 shows that the command was
    // carried out and was not sent twice.
    bus.With<sim::Klv05Device>(1, [&](sim::Klv05Device& d) { restarts = d.RestartCount(); });
    EXPECT_EQ(restarts, 1u);

    // Seen 30 s ago.
    const TTimePoint reset = Master().Sts_PodajStatusUrz(1).FCzasLastReset;
    // Fixes the model's clock at 30 s after the reset, so the text is exact however long the test
    // has taken. The time is captured by value and stays the same if the master's record changes.
    w->Model()->Zegar = [reset] { return reset + 30s; };
    const TCell status = Cell(*w, 1, TInfoGridModel::kStatus);
    const TFragment* v = status.Value(QStringLiteral("Od ost RESET: "));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(S(v->Tekst), "00:00:30.000");
    EXPECT_EQ(v->Color, kRed);

    ChooseFromRowMenu(*w, 1, w->aKasujReset);
    // Clearing puts the default time point back, which the cell shows as "---", the same as before
    // the reset.
    EXPECT_EQ(Master().Sts_PodajStatusUrz(1).FCzasLastReset, TTimePoint{});
    EXPECT_EQ(S(Cell(*w, 1, TInfoGridModel::kStatus).Value(QStringLiteral("Od ost RESET: "))->Tekst), "---");
}

TEST_F(BusWindowsTest, ErrorTimeShownAndCleared)
{
    TQVAdrISServerInfoForm* w = OpenStatusWindow();
    ASSERT_NE(w, nullptr);
    // The module's answers show its error flag.
    ASSERT_TRUE(bus.SetErrorFlag(1, true));
    // The master learns of the flag from its regular polling, so the time appears some turns of
    // the loop later.
    ASSERT_TRUE(PumpEventsUntil([&] { return Master().Sts_PodajStatusUrz(1).FCzasLastError != TTimePoint{}; }, 10s));
    const TTimePoint error = Master().Sts_PodajStatusUrz(1).FCzasLastError;
    // 75 s and 20 ms give "00:01:15.020", which also shows that the milliseconds keep their
    // leading zero.
    w->Model()->Zegar = [error] { return error + 75s + 20ms; };
    const TCell status = Cell(*w, 1, TInfoGridModel::kStatus);
    ASSERT_NE(status.Value(QStringLiteral("Od ost ERROR: ")), nullptr);
    EXPECT_EQ(S(status.Value(QStringLiteral("Od ost ERROR: "))->Tekst), "00:01:15.020");
    EXPECT_EQ(status.Value(QStringLiteral("Od ost ERROR: "))->Color, kBlack); // over a minute
    // The two times are kept apart: an error does not set the reset time.
    EXPECT_EQ(S(status.Value(QStringLiteral("Od ost RESET: "))->Tekst), "---");

    ChooseFromRowMenu(*w, 1, w->aKasujError);
    EXPECT_EQ(Master().Sts_PodajStatusUrz(1).FCzasLastError, TTimePoint{});
    EXPECT_EQ(S(Cell(*w, 1, TInfoGridModel::kStatus).Value(QStringLiteral("Od ost ERROR: "))->Tekst), "---");
}

TEST_F(BusWindowsTest, EditingTheUserDataSendsThem)
{
    // The dialog's stand-in: the user changes the number and the comment and confirms.
    busmaster::WindowHooks hooks = busmaster::WindowHooks::Installed();
    int edits = 0;
    // The editor gets the record by reference, changes it in place and returns true for a
    // confirmed edit. It leaves the production date alone, so the date must come back unchanged in
    // the cell.
    hooks.UserDataEditor = [&edits](protocol::TAdrISRec_UserData& r) {
        ++edits;
        r.Serial = 2024;
        r.UstawKoment(QStringLiteral("Nowy opis"));
        return true;
    };
    // Added to the hooks the fixture installed; TearDown puts back the set from before both. The
    // lambda refers to `edits`, a local of this test, so it must not be called after the test's
    // end.
    busmaster::WindowHooks::Install(hooks);
    TQVAdrISServerInfoForm* w = OpenStatusWindow();
    ASSERT_NE(w, nullptr);
    ChooseFromRowMenu(*w, 1, w->aEdytuj);
    EXPECT_EQ(edits, 1);
    // Sent to the module and read back by the master.
    EXPECT_TRUE(PumpEventsUntil([&] {
        return Cell(*w, 1, TInfoGridModel::kData).Tekst() == QStringLiteral("Serial:  2024\nDataProd:2024.03.15\nNowy opis");
    }, 10s)) << S(Cell(*w, 1, TInfoGridModel::kData).Tekst());
    // Read from the simulated module, not from the master's copy, which proves that the data
    // really arrived in the device.
    uint32_t serial = 0;
    bus.With<sim::Klv05Device>(1, [&](sim::Klv05Device& d) { serial = d.Config().UserData.Serial; });
    EXPECT_EQ(serial, 2024u);
}

TEST_F(BusWindowsTest, WatchedAddressWithoutObject)
{
    TQVAdrISServerInfoForm* w = OpenStatusWindow();
    ASSERT_NE(w, nullptr);
    // Watching an address is enough for a row; no device object has to be bound to it.
    Master().Sts_OdpytujUrz(0x12, true);
    // The row list is rebuilt by the window's own timer.
    ASSERT_TRUE(PumpEventsUntil([&] { return RowOf(*w, 0x12) >= 0; }, 5s));
    EXPECT_EQ(w->Model()->Lista(), (std::vector<uint8_t>{0x01, 0x12}));
    EXPECT_EQ(S(Cell(*w, 0x12, TInfoGridModel::kDevice).Tekst()), "Adres: 0x12\nInfo:  \n");
    // The device is known by its identity record and has no user data, hence "opcja niedostępna"
    // and not "brak danych".
    EXPECT_EQ(S(Cell(*w, 0x12, TInfoGridModel::kData).Tekst()), "opcja niedostępna");
    // Its identity record is read and shown.
    ASSERT_TRUE(PumpEventsUntil([&] { return Master().Sts_UrzOK(0x12); }, 10s));
    // The simulator gives this device its address as NUM: 0x12 is 18. VER is left open, so the
    // check ends before its value.
    const QString info = Cell(*w, 0x12, TInfoGridModel::kInfo).Tekst();
    EXPECT_TRUE(info.startsWith(QStringLiteral("ID:       0x0412\nNUM:  18, VER: "))) << S(info);

    // The popup menu's device commands do nothing without a device; editing needs program
    // records.
    ASSERT_TRUE(w->ShowMenu(w->dgSts->visualRect(w->Model()->index(RowOf(*w, 0x12), 0)).center()));
    EXPECT_FALSE(w->aEdytuj->isEnabled());
    w->aReset->trigger();
    w->aInfo->trigger();
    w->pmUrz->close();

    // No device object keeps the row, so it goes once the address is no longer watched.
    Master().Sts_OdpytujUrz(0x12, false);
    ASSERT_TRUE(PumpEventsUntil([&] { return RowOf(*w, 0x12) < 0; }, 5s));
}

// The two plain devices alone on the bus, the master without a device object.
class SearchWindowTest : public BusWindowsTest
{
protected:
    // Leaves out the module and its device object, so no polling of a device mixes with the
    // search.
    bool WithModule() const override { return false; }

    // A search with short time-outs, its window once it has gone past address 3 (null when
    // it did not show); `ended` and `interrupted` tell its end.
    QPointer<TQVAdrISServerSzukUrzForm> StartSearchPastAddress3()
    {
        // Set before the search starts, since it asks one address after another and each absent
        // one has to run into its time-out.
        session->Link().SetTimeOut(50);
        session->Link().SetRetrans(0);
        // Writes into the fixture, so the tests take the callback off again at their end, before
        // the session is torn down.
        Master().SetOnSzukKoniec([this](TQVAdrISServer*, const busmaster::TSzukUrzList&, bool p) {
            ended = true;
            interrupted = p;
        });
        Master().Szukanie_Start();
        QPointer<TQVAdrISServerSzukUrzForm> window;
        // The window is made through the hook and not handed back, so it is looked up among the
        // top-level windows. Asking for a visible one passes over a closed window that still waits
        // for its deletion.
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<TQVAdrISServerSzukUrzForm*>(t); s && s->isVisible())
                window = s;
        if (window) {
            // The pointer is tested on every turn because the window deletes itself with the
            // search. Address 3 lies before both devices and far from the end at 127, so the
            // search is surely still running when a test breaks it off.
            EXPECT_TRUE(PumpEventsUntil([&] { return window && window->Addr() > 3; }, 10s));
        }
        return window;
    }

    bool ended = false;       // the search's end was told
    bool interrupted = false; // ... as broken off
};

// Runs a whole search over 0 to 127. Two devices answer and 126 addresses time out, which is why
// the limits are 60 s.
TEST_F(SearchWindowTest, ListsFoundAddresses)
{
    // Absent addresses cost one short time-out each.
    session->Link().SetTimeOut(50);
    session->Link().SetRetrans(0);
    QPointer<TQVAdrISServerSzukUrzForm> window;
    QString seen;
    Master().SetOnSzukKoniec([&](TQVAdrISServer*, const busmaster::TSzukUrzList&, bool) { ended = true; });
    Master().Szukanie_Start();
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<TQVAdrISServerSzukUrzForm*>(t); s && s->isVisible())
            window = s;
    ASSERT_FALSE(window.isNull()) << "the search window shows";
    EXPECT_EQ(S(window->windowTitle()), "Wyszukiwanie urządzeń...");
    // The user cannot close the window from its title bar; breaking the search off has its own
    // button.
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window->MinAdres, 0);
    EXPECT_EQ(window->MaxAdres, 127);
    // The text has to be copied while the window lives, as it goes with the search. It is read
    // once the search has passed 0x5A, the higher of the two devices. The end of the search also
    // ends the wait, so a missing list fails at the comparison and not after a minute.
    ASSERT_TRUE(PumpEventsUntil([&] {
        if (window && window->Addr() > 0x5A)
            seen = window->lAdresy->text();
        return !seen.isEmpty() || ended;
    }, 60s));
    EXPECT_EQ(S(seen), "12H, 5AH");
    ASSERT_TRUE(PumpEventsUntil([&] { return ended; }, 60s));
    EXPECT_TRUE(PumpEventsUntil([&] { return Freed(window); }, 2s)) << "the window goes with the search";
    Master().SetOnSzukKoniec({});
}

TEST_F(SearchWindowTest, StoppedWithPrzerwij)
{
    const QPointer<TQVAdrISServerSzukUrzForm> window = StartSearchPastAddress3();
    ASSERT_FALSE(window.isNull());
    QTest::mouseClick(window->bPrzerwij, Qt::LeftButton);
    ASSERT_TRUE(PumpEventsUntil([&] { return ended; }, 10s));
    // The end is reported in the same way as for a full search; just this flag tells them apart.
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(PumpEventsUntil([&] { return Freed(window); }, 2s));
    Master().SetOnSzukKoniec({});
}

// The program closing its windows (at its end, QApplication closes every window left) is
// not refused: the search is broken off and the window goes.
TEST_F(SearchWindowTest, TheProgramsCloseBreaksOffTheSearch)
{
    const QPointer<TQVAdrISServerSzukUrzForm> window = StartSearchPastAddress3();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->close()) << "the close is not refused";
    // Right after the close the window may be hidden or already destroyed, and both are accepted.
    EXPECT_FALSE(window && window->isVisible());
    // Closing asks the search to stop, and its end is told later from the event loop, so it is
    // waited for.
    ASSERT_TRUE(PumpEventsUntil([&] { return ended; }, 10s));
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(PumpEventsUntil([&] { return Freed(window); }, 2s));
    Master().SetOnSzukKoniec({});
}

TEST_F(BusWindowsTest, DeviceInformationWindow)
{
    // The text is built from the live device object by the rule tested earlier. Both ways of
    // opening the window must then show exactly this text.
    const QString expected = DeviceInfoText(DeviceInfoData(session->Device()));
    EXPECT_TRUE(expected.startsWith(QStringLiteral("Adres:      0x01 (1)\nID:         01.0047.02/1.0\nNazwa:      KLV05\n")))
        << S(expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("Dane urządzenia (użytkownika):\nNr ser:     1001\nDataProd:   2024.03.15\n"
                                                 "Komentarz:\nKLV05 sim")))
        << S(expected);

    // Opens the window by the given action, records what it shows, closes it and returns its text.
    const auto shown = [&](const std::function<void()>& open) {
        // The results are shared pointers copied into the callback, so they stay valid even if it
        // runs after this lambda has returned.
        auto seen = std::make_shared<QString>();
        auto title = std::make_shared<QString>();
        auto size = std::make_shared<QSize>();
        auto readOnly = std::make_shared<bool>(false);
        // Has to be set up before open(): a modal window runs its own event loop, and open() does
        // not return until the window is closed.
        test::WhenModalShows<TUrzInfoForm>([=](TUrzInfoForm& dlg) {
            *seen = dlg.Tekst();
            *title = dlg.windowTitle();
            *size = dlg.size();
            *readOnly = dlg.mInfo->isReadOnly();
            // Closes the dialog from inside its own loop; without this open() would wait forever.
            QTest::keyClick(&dlg, Qt::Key_Escape);
        });
        open();
        // Also catches a window that did not show: the title would then be empty.
        EXPECT_EQ(S(*title), "Informacje o urządzeniu");
        EXPECT_EQ(*size, QSize(436, 367));
        EXPECT_TRUE(*readOnly);
        return *seen;
    };
    EXPECT_EQ(shown([&] { session->Device().UrzInfo_Pokaz(); }), expected);

    // From the bus status window's row menu.
    TQVAdrISServerInfoForm* w = OpenStatusWindow();
    ASSERT_NE(w, nullptr);
    // The menu click itself opens the dialog, so the whole exchange runs inside the click, and the
    // menu's closing is checked afterwards.
    EXPECT_EQ(shown([&] { ChooseFromRowMenu(*w, 1, w->aInfo); }), expected);
}

// The window without the chain: it follows its master's life and keeps its columns.
class StatusWindowLifeTest : public ::testing::Test
{
protected:
    // Installs the status window's hook alone. There is no port, link or simulated bus, so the
    // master has nothing to talk to and its rows come just from the addresses a test adds.
    void SetUp() override
    {
        previous = busmaster::WindowHooks::Installed();
        busmaster::WindowHooks hooks = previous;
        hooks.InfoWindow = &TQVAdrISServerInfoForm::Window;
        busmaster::WindowHooks::Install(hooks);
    }
    void TearDown() override { busmaster::WindowHooks::Install(previous); }
    busmaster::WindowHooks previous;
};

TEST_F(StatusWindowLifeTest, GoesWithItsMasterAndClosingTellsIt)
{
    auto master = std::make_unique<TQVAdrISServer>();
    master->setObjectName(QStringLiteral("Srv"));
    master->Info_Pokaz();
    QPointer<TQVAdrISServerInfoForm> w = TQVAdrISServerInfoForm::ServerWindow(*master);
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(S(w->windowTitle()), "QVAdrISServer [Srv]");
    // Unlike on the full chain, no device object is bound, so no address has a row to begin with.
    EXPECT_EQ(w->Model()->rowCount(), 0); // nothing watched: only the header
    // A watched address gets a row; rows and header follow the window scale.
    master->Sts_OdpytujUrz(5, true);
    // Rebuilds the list at once instead of waiting for the window's timer, as the timer is not
    // what is tested here.
    w->RefreshList();
    ASSERT_EQ(w->Model()->rowCount(), 1);
    EXPECT_EQ(S(DeviceCell(StatusRowAt(*master, 5)).Tekst()), "Adres: 0x05\nInfo:  \n");
    EXPECT_EQ(w->dgSts->rowHeight(0), 72);
    ScaleWindowTo(w, 150);
    w->Odswiez();
    // 72 * 1.5 is 108 for the row, and 21 * 1.5 is 31.5 for the header, rounded to 32. The sizes
    // are applied by Odswiez, not by the change of scale itself.
    EXPECT_EQ(w->dgSts->rowHeight(0), 108);
    EXPECT_EQ(w->dgSts->horizontalHeader()->height(), 32);
    ScaleWindowTo(w, 100);
    w->Odswiez();
    // Returning to 100 gives 72 again, so the height is worked out from the base size and not from
    // the last one.
    EXPECT_EQ(w->dgSts->rowHeight(0), 72);
    // Closed by the user: the master forgets it, and the next Info_Pokaz makes a new one.
    w->close();
    // Waits until the object is really gone, so the window found afterwards cannot be the old one.
    EXPECT_TRUE(PumpEventsUntil([&] { return Freed(w); }, 2s));
    EXPECT_EQ(TQVAdrISServerInfoForm::ServerWindow(*master), nullptr);
    master->Info_Pokaz();
    w = TQVAdrISServerInfoForm::ServerWindow(*master);
    ASSERT_FALSE(w.isNull());
    // The master goes first: the window unbinds and closes.
    master.reset();
    // The window may be destroyed already or still wait for its deletion. If it is still there, it
    // must have let go of the master, which no longer exists.
    EXPECT_EQ(w.isNull() ? nullptr : w->Serwer(), nullptr);
    EXPECT_TRUE(PumpEventsUntil([&] { return Freed(w); }, 2s));
}

TEST_F(StatusWindowLifeTest, ColumnWidthsKeptInTheSettings)
{
    TQVAdrISServer master;
    master.Info_Pokaz();
    QPointer<TQVAdrISServerInfoForm> w = TQVAdrISServerInfoForm::ServerWindow(master);
    ASSERT_FALSE(w.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
    // Two values that differ from each other, so a width restored to the wrong column would be
    // noticed.
    w->dgSts->horizontalHeader()->resizeSection(1, 301);
    w->dgSts->horizontalHeader()->resizeSection(2, 155);
    w->close();
    // The settings are read after the window is gone, when its closing has written the widths.
    ASSERT_TRUE(PumpEventsUntil([&] { return Freed(w); }, 2s));

    // The widths lie under the window's section, then UserData, the grid's name, ColWidths and one
    // node per column. Each level is asserted before the next is asked for, so a failure shows
    // where the path breaks.
    const xml::TqvXMLNode* section =
        std::as_const(*storage::TQVDataStorageXml::GetSekcjaNode(QStringLiteral("QVAdrISServerInfoForm")))
            .NodeByName(QStringLiteral("UserData"));
    ASSERT_NE(section, nullptr);
    const xml::TqvXMLNode* cols = section->NodeByName(QStringLiteral("dgSts"));
    ASSERT_NE(cols, nullptr);
    cols = cols->NodeByName(QStringLiteral("ColWidths"));
    ASSERT_NE(cols, nullptr);
    ASSERT_NE(cols->NodeByName(QStringLiteral("Col_1")), nullptr);
    EXPECT_EQ(cols->NodeByName(QStringLiteral("Col_1"))->GetValueIntDf(0), 301);

    // The new window shares nothing with the old one but the settings, so the widths below prove
    // that they are read back.
    master.Info_Pokaz();
    w = TQVAdrISServerInfoForm::ServerWindow(master);
    ASSERT_FALSE(w.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
    EXPECT_EQ(w->dgSts->horizontalHeader()->sectionSize(1), 301);
    EXPECT_EQ(w->dgSts->horizontalHeader()->sectionSize(2), 155);
    // Closed before the master on the stack is destroyed, so this test does not rely on the window
    // outliving its master.
    w->close();
    EXPECT_TRUE(PumpEventsUntil([&] { return Freed(w); }, 2s));
}

} // namespace
} // namespace klv05::ui
