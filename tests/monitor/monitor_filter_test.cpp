// The monitor's filter: what decides which exchanges a service engineer sees.

#include "monitor/monitor_filter.h"

#include <gtest/gtest.h>

namespace klv05::monitor {
namespace {

TEST(MonitorMask, WildcardsCaseAndWholeText)
{
    const struct { const char* text; const char* maska; bool result; } cases[] = {
        {"12", "12", true},       {"12", "1?", true},      {"12", "?", false},
        {"12", "*", true},        {"", "*", true},         {"", "?", false},
        {"12", "*12*", true},     {"A123", "*12*", true},  {"12", "1**2", true},
        {"12", "***", true},      {"ab", "AB", false},     {"ABCABD", "*AB?", true},
        {"ABCABD", "A*C", false}, {"AXBXC", "A*B*C", true}, {"AXBX", "A*B*C", false},
        {"123", "12", false},     {"12", "123", false},    {"<05>00000101", "<05>*", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesMask(QString::fromLatin1(c.text), QString::fromLatin1(c.maska)), c.result)
            << c.text << " ~ " << c.maska;
    }
}

TEST(MonitorMask, ListsNegationSpacesAndEmptyLists)
{
    const struct { const char* text; const char* maski; bool event; bool result; } cases[] = {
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
        EXPECT_EQ(MatchesMaskList(QString::fromLatin1(c.text), QString::fromLatin1(c.maski), c.event), c.result)
            << '"' << c.text << "\" ~ \"" << c.maski << '"';
    }
}

TDebugFormPaczkaStr Pola(const char* busAddress, const char* event = "OK   ")
{
    TDebugFormPaczkaStr p;
    p.Event = QString::fromLatin1(event);
    p.Adres = QString::fromLatin1(busAddress);
    p.Komenda = QStringLiteral("<05>00000101");
    p.IleD = QStringLiteral(" 02 ");
    p.Dane = QStringLiteral("A0 0B [1C]");
    return p;
}

// One exchange after another through the same filter state: which lines show.
struct Exchange
{
    const char* busAddress;
    const char* event;
    bool txShown;
    bool rxShown;
};

void RunExchanges(const TFilterSettings& ust, std::initializer_list<Exchange> exchanges)
{
    TStanFiltra stan;
    int i = 0;
    for (const Exchange& e : exchanges) {
        EXPECT_EQ(stan.Akceptuj(ust, 1, Pola(e.busAddress)), e.txShown) << "request " << i;
        EXPECT_EQ(stan.Akceptuj(ust, 0, Pola(e.busAddress, e.event)), e.rxShown) << "answer " << i;
        ++i;
    }
}

TEST(MonitorFilter, NothingTickedShowsEverything)
{
    RunExchanges({}, {{"12", "OK   ", true, true}, {"13", "TO   ", true, true}});
}

TEST(MonitorFilter, TxTickedWithoutConditionHidesRequestsAnswersFollowTheirFilter)
{
    TFilterSettings ust;
    ust.Tx = true;
    RunExchanges(ust, {{"12", "OK   ", false, true}, {"13", "TO   ", false, true}});
    ust.Rx = true;
    ust.RxEvent = {true, QStringLiteral("to")};
    RunExchanges(ust, {{"12", "OK   ", false, false}, {"13", "TO   ", false, true}});
}

TEST(MonitorFilter, RxTickedWithoutConditionHidesAnswers)
{
    TFilterSettings ust;
    ust.Rx = true;
    ust.RxAddress = {false, QStringLiteral("*")};
    RunExchanges(ust, {{"12", "OK   ", true, false}});
}

TEST(MonitorFilter, EveryTickedConditionMustPassAndAnUntickedOneIsIgnored)
{
    TFilterSettings ust;
    ust.Tx = true;
    ust.TxAddress = {true, QStringLiteral("*12*")};
    ust.TxKmd = {true, QStringLiteral("<05>*")};
    ust.TxD = {false, QStringLiteral("nothing")};
    RunExchanges(ust, {{"12", "OK   ", true, true}, {"13", "OK   ", false, true}});
    ust.TxIleD = {true, QStringLiteral("03")};
    RunExchanges(ust, {{"12", "OK   ", false, true}});
}

TEST(MonitorFilter, ForcedAcceptanceShowsTheAnswerOfEveryAcceptedRequest)
{
    TFilterSettings ust;
    ust.Tx = true;
    ust.TxAddress = {true, QStringLiteral("12")};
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
    TFilterSettings ust;
    ust.Tx = true;
    ust.TxAddress = {true, QStringLiteral("12")};
    ust.TxWymAkc = true;
    TStanFiltra stan;
    EXPECT_TRUE(stan.Akceptuj(ust, 1, Pola("12")));
    EXPECT_TRUE(stan.Akceptuj(ust, 0, Pola("12")));
    EXPECT_FALSE(stan.AkceptujNextRx());
}

} // namespace
} // namespace klv05::monitor
