// Which thread runs an exchange: a waiting sender runs its own on an idle link, the worker
// runs the rest; both paths deliver the right result to the right caller, and stopping
// the link releases a sender in the middle of its own exchange.

#include "link_fixture.h"

#include "threads/main_thread.h"

#include <QElapsedTimer>

#include <thread>

namespace klv05::protocol::test {
using namespace klv05::link;
namespace {

using Ev = TQVAdrISEventSt;

// Every event with the thread that raised it.
struct ThreadLog
{
    struct Entry
    {
        Ev ev;
        int32_t tag;
        std::thread::id thread;
    };
    std::mutex lock;
    std::vector<Entry> entries;

    void Add(Ev ev, int32_t tag)
    {
        std::lock_guard guard(lock);
        entries.push_back({ev, tag, std::this_thread::get_id()});
    }
    std::vector<Entry> Copy()
    {
        std::lock_guard guard(lock);
        return entries;
    }
};

TEST_F(LinkTest, WaitingSendFromTheMainThreadWithSynchronisedEventsAndMonitor)
{
    // Delivery and the monitor need the main thread; a waiting send from it completes
    // because an idle link runs the exchange right there.
    link->SetAdrEvSynch(true);
    std::vector<uint8_t> kierunki;
    link->Debug_Attach([&](const TAdrISDebugRec& r) { kierunki.push_back(r.Kierunek); });
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1, 5), *answer), Ev::aeAnswer);
    EXPECT_EQ(answer->Data, 5);
    EXPECT_EQ(kierunki, (std::vector<uint8_t>{1, 0}));
    ASSERT_TRUE(events.WaitFor(1, 2s));
    EXPECT_TRUE(events.Entries()[0].onMainThread);
    EXPECT_FALSE(link->CzekamNaOdpowiedz());
}

TEST_F(LinkTest, WaitingSendWhileTheWorkerStillDeliversGoesThroughTheWorker)
{
    // The worker is still inside the handler of an earlier exchange (the link is no longer
    // busy): a waiting sender hands its request over and gets its own answer and result.
    ThreadLog log;
    std::atomic<bool> inHandler{false};
    link->SetOnAdrisEvent([&](QObject*, Ev ev, const TPaczka& in) {
        log.Add(ev, in.Data);
        if (in.Data == 1) {
            inHandler = true;
            std::this_thread::sleep_for(300ms);
        }
    });
    ASSERT_TRUE(link->Nadaj(ProgInfoRequest(1, 1), QString()));
    ASSERT_TRUE(PumpEventsUntil([&] { return inHandler.load(); }, 2s));

    auto answer = std::make_unique<TPaczka>();
    Ev result = Ev::aePrzerwano;
    std::thread::id sender;
    std::thread t([&] {
        sender = std::this_thread::get_id();
        result = link->NadajPaczke(ProgInfoRequest(1, 2), *answer);
    });
    t.join();
    EXPECT_EQ(result, Ev::aeAnswer);
    EXPECT_EQ(answer->Data, 2);
    EXPECT_EQ(answer->Adres, 0x81);
    // The sender is released before the event is raised.
    ASSERT_TRUE(PumpEventsUntil([&] { return log.Copy().size() == 2; }, 2s));
    const auto e = log.Copy();
    EXPECT_EQ(e[1].tag, 2);
    EXPECT_EQ(e[1].thread, e[0].thread) << "the worker ran the handed-over exchange";
    EXPECT_NE(e[1].thread, sender);
}

// The same hand-over from the main thread, with the monitor open: the worker's exchange
// needs the main thread for the monitor's records, so the waiting sender there serves it
// meanwhile instead of blocking (it blocked, and both waited for ever). The worker still
// being in an earlier handler is the one case in which a waiting send from the main thread
// cannot run its exchange itself; a worker turning round in its loop is the other.
TEST_F(LinkTest, WaitingSendFromTheMainThreadHandedToTheWorkerServesTheMonitor)
{
    std::vector<uint8_t> kierunki;
    link->Debug_Attach([&](const TAdrISDebugRec& r) { kierunki.push_back(r.Kierunek); });
    std::atomic<bool> inHandler{false};
    link->SetOnAdrisEvent([&](QObject*, Ev, const TPaczka& in) {
        if (in.Data == 1) {
            inHandler = true;
            std::this_thread::sleep_for(200ms);
        }
    });
    ASSERT_TRUE(link->Nadaj(ProgInfoRequest(1, 1), QString()));
    ASSERT_TRUE(PumpEventsUntil([&] { return inHandler.load(); }, Slack(2s)));

    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1, 2), *answer), Ev::aeAnswer);
    EXPECT_EQ(answer->Data, 2);
    EXPECT_EQ(kierunki, (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST_F(LinkTest, SendFromTheHandlerOfASendersOwnExchangeGoesToTheWorker)
{
    // The bus master's pattern: its handler sends the next request. Here the handler runs
    // in a waiting sender's thread, which still holds the exchange; the new request is
    // handed to the worker, which runs it once the sender's exchange is over.
    ThreadLog log;
    std::atomic<bool> sentNext{false};
    link->SetOnAdrisEvent([&](QObject*, Ev ev, const TPaczka& in) {
        log.Add(ev, in.Data);
        if (in.Data == 1 && !sentNext.exchange(true)) {
            EXPECT_TRUE(link->Nadaj(ProgInfoRequest(1, 2), QString()));
        }
    });
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1, 1), *answer), Ev::aeAnswer);
    EXPECT_EQ(answer->Data, 1);
    ASSERT_TRUE(PumpEventsUntil([&] { return log.Copy().size() == 2; }, 2s));
    const auto e = log.Copy();
    EXPECT_EQ(e[0].tag, 1);
    EXPECT_EQ(e[1].tag, 2);
    EXPECT_EQ(e[1].ev, Ev::aeAnswer);
    EXPECT_EQ(e[0].thread, std::this_thread::get_id()) << "the waiting sender ran its own";
    EXPECT_NE(e[1].thread, e[0].thread);
}

TEST_F(LinkTest, RemovingThePortReleasesASenderRunningItsOwnExchange)
{
    bus.SetSilent(1, true);
    link->SetTimeOut(5000);
    auto answer = std::make_unique<TPaczka>();
    std::atomic<bool> done{false};
    Ev result = Ev::aeAnswer;
    std::thread sender([&] {
        result = link->NadajPaczke(ProgInfoRequest(1, 9), *answer);
        done = true;
    });
    ASSERT_TRUE(bus.WaitFor([](const sim::BusCounters& c) { return c.frames >= 1; }, Slack(2s)));
    QElapsedTimer t;
    t.start();
    link->SetPort(nullptr);
    EXPECT_LT(t.elapsed(), Slack(1000ms).count());
    ASSERT_TRUE(PumpEventsUntil([&] { return done.load(); }, 2s));
    sender.join();
    EXPECT_EQ(result, Ev::aePrzerwano);
    EXPECT_FALSE(link->CzekamNaOdpowiedz());
    EXPECT_TRUE(events.Entries().empty()) << "an abandoned exchange raises no event";
}

// The same for an exchange the worker runs (a send that does not wait): it is abandoned
// without an event, and the link is free again for the next port.
TEST_F(LinkTest, RemovingThePortFreesTheLinkFromTheWorkersExchange)
{
    bus.SetSilent(1, true);
    link->SetTimeOut(5000);
    ASSERT_TRUE(link->Nadaj(ProgInfoRequest(1, 9), QString()));
    EXPECT_TRUE(link->CzekamNaOdpowiedz());
    ASSERT_TRUE(bus.WaitFor([](const sim::BusCounters& c) { return c.frames >= 1; }, Slack(2s)));
    QElapsedTimer t;
    t.start();
    link->SetPort(nullptr);
    EXPECT_LT(t.elapsed(), Slack(1000ms).count());
    EXPECT_FALSE(link->CzekamNaOdpowiedz());
    EXPECT_TRUE(events.Entries().empty()) << "an abandoned exchange raises no event";
}

} // namespace
} // namespace klv05::protocol::test
