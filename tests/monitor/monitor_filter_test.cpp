// The monitor's filter, marker search, line lengths and settings string: what decides
// which exchanges a service engineer sees and what the window remembers.

#include "monitor/monitor_filter.h"

#include "xml/ansi_codepage.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace klv05::monitor {
namespace {

TEST(MonitorMask, WildcardsCaseAndWholeText)
{
    const struct { const char* tekst; const char* maska; bool wynik; } cases[] = {
        {"12", "12", true},       {"12", "1?", true},      {"12", "?", false},
        {"12", "*", true},        {"", "*", true},         {"", "?", false},
        {"12", "*12*", true},     {"A123", "*12*", true},  {"12", "1**2", true},
        {"12", "***", true},      {"ab", "AB", false},     {"ABCABD", "*AB?", true},
        {"ABCABD", "A*C", false}, {"AXBXC", "A*B*C", true}, {"AXBX", "A*B*C", false},
        {"123", "12", false},     {"12", "123", false},    {"<05>00000101", "<05>*", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasujeMaska(QString::fromLatin1(c.tekst), QString::fromLatin1(c.maska)), c.wynik)
            << c.tekst << " ~ " << c.maska;
    }
}

TEST(MonitorMask, ListsNegationSpacesAndEmptyLists)
{
    const struct { const char* tekst; const char* maski; bool event; bool wynik; } cases[] = {
        {"12", "*12*", false, true},   {"13", "*12*", false, false}, {"01", "*12*", false, false},
        {"12", "!12", false, false},   {"13", "!12", false, true},   {"12", "12, 13", false, true},
        {"13", "12, 13", false, true}, {"14", "12, 13", false, false},
        // the data text has spaces between bytes; masks are compared without any
        {"A0 0B [1C]", "A00B*", false, true}, {"A0 0B [1C]", " A 0 * ", false, true},
        // data is upper case: a lower-case mask never matches
        {"A0 0B [1C]", "a0*", false, false},
        // the event field is compared upper-cased, in either case
        {"OK   ", "ok", true, true},      {"TO   ", "to", true, true},  {"OK   ", "ok", false, false},
        {"RxdE ", "rxde", true, true},
        // no usable mask lets nothing pass
        {"12", "", false, false},      {"12", " , ,", false, false}, {"12", "!", false, false},
        {"12", "!,", false, false},    {"12", ",12", false, true},   {"12", "!13,", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasujeListaMasek(QString::fromLatin1(c.tekst), QString::fromLatin1(c.maski), c.event), c.wynik)
            << '"' << c.tekst << "\" ~ \"" << c.maski << '"';
    }
}

TDebugFormPaczkaStr Pola(const char* adres, const char* event = "OK   ")
{
    TDebugFormPaczkaStr p;
    p.Event = QString::fromLatin1(event);
    p.Adres = QString::fromLatin1(adres);
    p.Komenda = QStringLiteral("<05>00000101");
    p.IleD = QStringLiteral(" 02 ");
    p.Dane = QStringLiteral("A0 0B [1C]");
    return p;
}

// One exchange after another through the same filter state: which lines show.
struct Exchange
{
    const char* adres;
    const char* event;
    bool txShown;
    bool rxShown;
};

void RunExchanges(const TUstawieniaFiltra& ust, std::initializer_list<Exchange> exchanges)
{
    TStanFiltra stan;
    int i = 0;
    for (const Exchange& e : exchanges) {
        EXPECT_EQ(stan.Akceptuj(ust, 1, Pola(e.adres)), e.txShown) << "request " << i;
        EXPECT_EQ(stan.Akceptuj(ust, 0, Pola(e.adres, e.event)), e.rxShown) << "answer " << i;
        ++i;
    }
}

TEST(MonitorFilter, NothingTickedShowsEverything)
{
    RunExchanges({}, {{"12", "OK   ", true, true}, {"13", "TO   ", true, true}});
}

TEST(MonitorFilter, TxTickedWithoutConditionHidesRequestsAnswersFollowTheirFilter)
{
    TUstawieniaFiltra ust;
    ust.Tx = true;
    RunExchanges(ust, {{"12", "OK   ", false, true}, {"13", "TO   ", false, true}});
    ust.Rx = true;
    ust.RxEvent = {true, QStringLiteral("to")};
    RunExchanges(ust, {{"12", "OK   ", false, false}, {"13", "TO   ", false, true}});
}

TEST(MonitorFilter, RxTickedWithoutConditionHidesAnswers)
{
    TUstawieniaFiltra ust;
    ust.Rx = true;
    ust.RxAdres = {false, QStringLiteral("*")};
    RunExchanges(ust, {{"12", "OK   ", true, false}});
}

TEST(MonitorFilter, EveryTickedConditionMustPassAndAnUntickedOneIsIgnored)
{
    TUstawieniaFiltra ust;
    ust.Tx = true;
    ust.TxAdres = {true, QStringLiteral("*12*")};
    ust.TxKmd = {true, QStringLiteral("<05>*")};
    ust.TxD = {false, QStringLiteral("nothing")};
    RunExchanges(ust, {{"12", "OK   ", true, true}, {"13", "OK   ", false, true}});
    ust.TxIleD = {true, QStringLiteral("03")};
    RunExchanges(ust, {{"12", "OK   ", false, true}});
}

TEST(MonitorFilter, ForcedAcceptanceShowsTheAnswerOfEveryAcceptedRequest)
{
    TUstawieniaFiltra ust;
    ust.Tx = true;
    ust.TxAdres = {true, QStringLiteral("12")};
    ust.Rx = true;
    ust.RxEvent = {true, QStringLiteral("TO")};
    // without forcing the answer filter alone decides
    RunExchanges(ust, {{"12", "OK   ", true, false}, {"13", "TO   ", false, true}});
    ust.TxWymAkc = true;
    RunExchanges(ust, {{"12", "OK   ", true, true},
              {"13", "OK   ", false, false},
              {"13", "TO   ", false, true},
              {"12", "OK   ", true, true}});

    // forcing uses the mark once: a second answer (never sent by the link, but the state
    // must not stay set) goes to the answer filter again
    TStanFiltra stan;
    EXPECT_TRUE(stan.Akceptuj(ust, 1, Pola("12")));
    EXPECT_TRUE(stan.AkceptujNextRx());
    EXPECT_TRUE(stan.Akceptuj(ust, 0, Pola("12")));
    EXPECT_FALSE(stan.AkceptujNextRx());
    EXPECT_FALSE(stan.Akceptuj(ust, 0, Pola("12")));
    // a retransmission is a request record and is filtered as one
    EXPECT_TRUE(stan.Akceptuj(ust, 2, Pola("12")));
    EXPECT_FALSE(stan.Akceptuj(ust, 2, Pola("13")));
}

TEST(MonitorFilter, AnAnswerWithRxUntickedClearsTheMark)
{
    TUstawieniaFiltra ust;
    ust.Tx = true;
    ust.TxAdres = {true, QStringLiteral("12")};
    ust.TxWymAkc = true;
    TStanFiltra stan;
    EXPECT_TRUE(stan.Akceptuj(ust, 1, Pola("12")));
    EXPECT_TRUE(stan.Akceptuj(ust, 0, Pola("12")));
    EXPECT_FALSE(stan.AkceptujNextRx());
}

TEST(MonitorMarkers, NextAndPreviousFromTheSelection)
{
    const std::vector<bool> marker = {false, true, false, false, true, false};
    const auto jest = [&](int i) { return bool(marker[size_t(i)]); };
    const int n = int(marker.size());
    const struct { int zazn; bool naprzod; int wynik; } cases[] = {
        {-1, true, 1}, {0, true, 1}, {1, true, 4}, {4, true, -1}, {5, true, -1},
        {-1, false, 4}, {5, false, 4}, {4, false, 1}, {1, false, -1}, {0, false, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZnajdzMarker(n, c.zazn, c.naprzod, jest), c.wynik) << c.zazn << ' ' << c.naprzod;
    EXPECT_EQ(ZnajdzMarker(0, -1, true, jest), -1);
}

// The widths the log's scrolling uses must be the real line lengths.
TEST(MonitorLineLength, EqualsTheBuiltLine)
{
    auto paczka = std::make_unique<TPaczka>();
    paczka->Adres = 0x12;
    paczka->Komenda = 0x05;
    std::vector<TWpisMonitora> wpisy;
    for (uint16_t ile : {0, 1, 2, 255, 300}) {
        paczka->IleDanych = ile;
        paczka->typ = ile > 255 ? protocol::TTypPaczki::tp2b : protocol::TTypPaczki::tpNorm;
        for (uint8_t kier : {1, 2, 0}) {
            TAdrISDebugRec r;
            r.Kierunek = kier;
            r.Paczka = paczka.get();
            r.NazwaUrz = kier == 1 ? QStringLiteral("KLV") : QString();
            wpisy.push_back(WpisRekordu(r, 0));
        }
    }
    const uint8_t raw[] = {1, 2, 3};
    for (auto st : {TQVAdrISEventSt::aeTimeOut, TQVAdrISEventSt::aeRxdError, TQVAdrISEventSt::aeBroadcastSent,
                    TQVAdrISEventSt::aePrzerwano, TQVAdrISEventSt::aeNieZnam}) {
        for (int32_t count : {0, 3}) {
            TAdrISDebugRec r;
            r.Paczka = paczka.get();
            r.Status = st;
            r.Buf = raw;
            r.BufCount = count;
            wpisy.push_back(WpisRekordu(r, 0));
        }
    }
    {
        TAdrISDebugRec r;
        r.Kierunek = 1;
        r.Paczka = paczka.get();
        r.NazwaUrz = QStringLiteral("Ź");
        wpisy.push_back(WpisRekordu(r, 0));
        r.NazwaUrz = QStringLiteral("ABCDEFG");
        wpisy.push_back(WpisRekordu(r, 0));
    }
    const QTime czas(9, 5, 7, 42);
    for (const TWpisMonitora& w : wpisy) {
        const QString tresc = TrescLinii(w, PolaWpisu(w));
        EXPECT_EQ(DlugoscTresci(w), tresc.size()) << tresc.toStdString();
        // the saved form of the same line, built the fast way
        for (int32_t nr : {7, 1234567}) {
            QByteArray fast("x");
            DopiszLinieAnsi(fast, w, nr, 3, czas);
            EXPECT_EQ(fast, "x" + xml::EncodeAnsi(TekstZapisu(GlowaLinii(0, nr, 3, czas)) + tresc))
                << tresc.toStdString();
        }
    }
    for (int32_t n : {0, 1, 999999, 1000000, 12345678, -5, INT32_MAX, INT32_MIN})
        EXPECT_EQ(DlugoscGlowy(n, 7), GlowaLinii(0, n, 7, QTime(1, 2, 3, 4)).size() - 2) << n;
}

TEST(MonitorFrame, ResetWinsOverErrorOnlyOnAnswers)
{
    auto p = std::make_unique<TPaczka>();
    p->Adres = 0x81;
    const struct { uint8_t kier; TQVAdrISEventSt st; uint8_t sts; bool reset, error; TRamkaLinii wynik; } cases[] = {
        {0, TQVAdrISEventSt::aeAnswer, 0x83, true, true, TRamkaLinii::Reset},
        {0, TQVAdrISEventSt::aeAnswer, 0x83, false, true, TRamkaLinii::Error},
        {0, TQVAdrISEventSt::aeAnswer, 0x83, false, false, TRamkaLinii::Brak},
        {0, TQVAdrISEventSt::aeAnswer, 0x01, true, true, TRamkaLinii::Error},
        {0, TQVAdrISEventSt::aeAnswer, 0x01, true, false, TRamkaLinii::Brak},
        {0, TQVAdrISEventSt::aeAnswer, 0x02, false, true, TRamkaLinii::Brak},
        {0, TQVAdrISEventSt::aeAnswer, 0x1C, true, true, TRamkaLinii::Brak},
        // a request's command byte has the same bits but no status letters
        {1, TQVAdrISEventSt::aeAnswer, 0x83, true, true, TRamkaLinii::Brak},
        {0, TQVAdrISEventSt::aeNieZnam, 0x83, true, true, TRamkaLinii::Brak},
    };
    for (const auto& c : cases) {
        p->Komenda = c.sts;
        TAdrISDebugRec r;
        r.Kierunek = c.kier;
        r.Paczka = p.get();
        r.Status = c.st;
        EXPECT_EQ(RamkaLinii(WpisRekordu(r, 0), c.reset, c.error), c.wynik)
            << int(c.kier) << ' ' << int(c.sts) << ' ' << c.reset << c.error;
    }
}

TUstawieniaMonitora Pelne()
{
    TUstawieniaMonitora u;
    u.Left = -20;
    u.Top = 30;
    u.Width = 914;
    u.Height = 531;
    u.UstNewest = true;
    u.Filtr = true;
    u.Filtry.Tx = true;
    u.Filtry.TxWymAkc = true;
    u.Filtry.TxAdres = {true, QStringLiteral("*12*")};
    u.Filtry.TxD = {false, QStringLiteral("A0 <&> \"x\"")};
    u.Filtry.Rx = true;
    u.Filtry.RxEvent = {true, QStringLiteral("OK, !TO")};
    u.Filtry.RxIleD = {true, QStringLiteral("0?")};
    u.MarkeryDef = true;
    u.Markery = {QStringLiteral("Start"), QString(), QStringLiteral("Zażółć gęślą"), QStringLiteral("4")};
    u.OznaczReset = false;
    return u;
}

void ExpectSame(const TUstawieniaMonitora& a, const TUstawieniaMonitora& b)
{
    EXPECT_EQ(ZapiszUstawieniaMonitora(a), ZapiszUstawieniaMonitora(b));
}

TEST(MonitorSettings, CompactDocumentInItsOrderReadsBack)
{
    const TUstawieniaMonitora u = Pelne();
    const QString s = ZapiszUstawieniaMonitora(u);
    EXPECT_FALSE(s.contains(QLatin1Char('\n'))) << s.toStdString();
    EXPECT_FALSE(s.contains(QLatin1Char('\t')));
    EXPECT_TRUE(s.startsWith(QStringLiteral("<DebugForm><Left>-20</Left><Top>30</Top><Width>914</Width>")))
        << s.toStdString();
    EXPECT_TRUE(s.endsWith(QStringLiteral("</DebugForm>")));
    const char* order[] = {"Left", "Top", "Width", "Height", "cbUstNewest", "cbStayOnTop", "cbFiltr",
                           "cbFiltrTx", "cbFiltrTxWymAkc", "cbFiltrTxAdres", "cbFiltrTxKmd", "cbFiltrTxIleD",
                           "cbFiltrTxD", "eFiltrTxAdres", "eFiltrTxKmd", "eFiltrTxIleD", "eFiltrTxD",
                           "cbFiltrRx", "cbFiltrRxEvent", "cbFiltrRxAdres", "cbFiltrRxKmd", "cbFiltrRxIleD",
                           "cbFiltrRxD", "eFiltrRxEv", "eFiltrRxAdres", "eFiltrRxKmd", "eFiltrRxIleD",
                           "eFiltrRxD", "cbMarkeryDef", "MarkeryDef", "m1", "m2", "m3", "m4",
                           "cbOznaczReset", "cbOznaczError"};
    qsizetype at = 0;
    for (const char* e : order) {
        const qsizetype next = s.indexOf(QLatin1Char('<') + QLatin1String(e) + QLatin1Char('>'), at);
        const qsizetype empty = s.indexOf(QLatin1Char('<') + QLatin1String(e) + QLatin1String("/>"), at);
        const qsizetype found = next < 0 ? empty : empty < 0 ? next : std::min(next, empty);
        ASSERT_GE(found, at) << e << " in " << s.toStdString();
        at = found;
    }
    // an empty text is a self-closed element
    EXPECT_TRUE(s.contains(QStringLiteral("<eFiltrTxKmd/>")));

    TUstawieniaMonitora back;
    CzytajUstawieniaMonitora(s, back);
    ExpectSame(back, u);
    EXPECT_EQ(back.Markery[2], QStringLiteral("Zażółć gęślą"));
    EXPECT_EQ(back.Filtry.TxD.Maska, QStringLiteral("A0 <&> \"x\""));
}

TEST(MonitorSettings, MissingOrBadValuesLeaveControlsMissingTextsEmpty)
{
    TUstawieniaMonitora u = Pelne();
    CzytajUstawieniaMonitora(QStringLiteral("<DebugForm><Left>abc</Left><Top>7</Top><cbFiltr>maybe</cbFiltr>"
                                            "<cbFiltrRx>0</cbFiltrRx><eFiltrRxEv>TO</eFiltrRxEv>"
                                            "<MarkeryDef><m2>Dwa</m2></MarkeryDef></DebugForm>"),
                             u);
    TUstawieniaMonitora expected = Pelne();
    expected.Top = 7;
    expected.Filtry.Rx = false;
    expected.Filtry.RxEvent.Maska = QStringLiteral("TO");
    expected.Filtry.TxAdres.Maska.clear();
    expected.Filtry.TxD.Maska.clear();
    expected.Filtry.RxIleD.Maska.clear();
    expected.Markery = {QString(), QStringLiteral("Dwa"), QString(), QString()};
    ExpectSame(u, expected);
}

TEST(MonitorSettings, EmptyOrBrokenStringEmptiesOnlyTheTexts)
{
    for (const QString& s : {QString(), QStringLiteral("<DebugForm"), QStringLiteral("not xml at all"),
                             QStringLiteral("<Other><Left>5</Left></Other>")}) {
        TUstawieniaMonitora u = Pelne();
        CzytajUstawieniaMonitora(s, u);
        TUstawieniaMonitora expected = Pelne();
        for (TWarunekFiltra* w : {&expected.Filtry.TxAdres, &expected.Filtry.TxKmd, &expected.Filtry.TxIleD,
                                  &expected.Filtry.TxD, &expected.Filtry.RxEvent, &expected.Filtry.RxAdres,
                                  &expected.Filtry.RxKmd, &expected.Filtry.RxIleD, &expected.Filtry.RxD})
            w->Maska.clear();
        expected.Markery = {};
        ExpectSame(u, expected);
        EXPECT_EQ(u.Left, -20) << s.toStdString();
    }
}

TEST(MonitorSettings, OffScreenWindowComesBack)
{
    const QRect pulpit(0, 0, 1400, 900);
    const struct { QRect okno; QPoint wynik; } cases[] = {
        {QRect(100, 100, 900, 500), {100, 100}},
        {QRect(100, -600, 900, 500), {100, 0}},    // wholly above
        {QRect(100, 950, 900, 500), {100, 0}},     // wholly below
        {QRect(-1000, 100, 900, 500), {0, 100}},   // wholly left
        {QRect(1500, 950, 900, 500), {0, 0}},      // right and below
        {QRect(-500, -300, 900, 500), {-500, -300}}, // partly visible stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(PoprawPolozenieMonitora(c.okno, pulpit).topLeft(), c.wynik) << c.okno.x() << ',' << c.okno.y();
}

} // namespace
} // namespace klv05::monitor
