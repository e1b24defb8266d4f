// Detaching the master from its link, and destroying clients, devices and the master while
// exchanges, deliveries and a search are under way.

#include "bus_fixture.h"

#include "protocol/builders.h"

#include <thread>

namespace klv05::busmaster::test {
namespace {

class LifetimeTest : public BusMasterTest
{
protected:
    void SetUp() override
    {
        BusMasterTest::SetUp();
        if (HasFatalFailure())
            return;
        master->SetCoIleGetID_OK(60000); // no keep-alive polls in the way
        ASSERT_NO_FATAL_FAILURE(ModulObecny());
    }

    // Sends straight on the link from another thread, as firmware programming does.
    TQVAdrISEventSt Direct(const TPaczka& request)
    {
        // The callers expect a time-out, so this starting value cannot pass for a result that was
        // never written.
        TQVAdrISEventSt result = TQVAdrISEventSt::aeAnswer;
        std::atomic<bool> done{false};
        std::thread t([&] {
            auto answer = std::make_unique<TPaczka>();
            result = link->NadajPaczke(request, *answer);
            done = true;
        });
        // The main thread goes on processing events while the other thread is blocked in the
        // exchange. The join that follows waits for the end in any case, so result is read only
        // after it has been written.
        PumpEventsUntil([&] { return done.load(); }, 5s);
        t.join();
        return result;
    }
};

TEST_F(LifetimeTest, ResultsTheMasterDidNotAskForAreNotTakenForItsOwn)
{
    TQVCustomAdrISClient client;
    client.SetAdrISServer(master.get());
    std::atomic<int> delivered{0};
    client.FOnAdrisEvent = [&](TQVCustomAdrISClient*, TQVAdrISEventSt, const TPaczka&, const TPaczka&, int32_t) {
        ++delivered;
    };
    ASSERT_TRUE(client.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetAPIInfo(1), 0, false, nullptr, nullptr));
    ASSERT_TRUE(PumpEventsUntil([&] { return delivered == 1; }, 3s));
    // From here on each exchange with address 1 times out, so a foreign result taken for the
    // master's own would raise the count of bad answers.
    bus.SetSilent(1, true);

    // Attached but idle: a foreign exchange's result reaches the master's hook and is dropped.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(link->Nadaj(protocol::PodajPaczke_GetProgInfo(1), QString()));
        // The next foreign packet can only be sent once the link has stopped waiting for this one.
        ASSERT_TRUE(PumpEventsUntil([&] { return !link->CzekamNaOdpowiedz(); }, 3s));
    }
    PumpEventsFor(50ms);
    // Three time-outs have passed through the hook and the count is still 0.
    EXPECT_EQ(master->Sts_PodajIleZlychOdp(1), 0);

    // Detached: the link is the programmer's; the master neither sends nor listens.
    master->SetAdrIS(nullptr);
    // Nothing of the master's own is under way, so the wait ends at once with success.
    EXPECT_TRUE(master->WaitForExchangeEnd(2000));
    EXPECT_FALSE(link->OnAdrisEvent()) << "unhooked";
    EXPECT_FALSE(client.WyslijPaczke(protocol::PodajPaczke_GetAPIInfo(1), 1, false));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Direct(protocol::PodajPaczke_GetProgInfo(1)), TQVAdrISEventSt::aeTimeOut);
    EXPECT_EQ(master->Sts_PodajIleZlychOdp(1), 0);
    // Still only the first exchange: neither the foreign results nor the refused packet produced
    // an event.
    EXPECT_EQ(delivered, 1);

    // Attached again: everything works as before.
    bus.SetSilent(1, false);
    master->SetAdrIS(link.get());
    TQVAdrISEventSt sts = TQVAdrISEventSt::aePrzerwano;
    EXPECT_TRUE(client.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetAPIInfo(1), 2, false, nullptr, &sts));
    EXPECT_EQ(sts, TQVAdrISEventSt::aeAnswer);
    // The second delivery belongs to the exchange just made. The six foreign ones have added
    // nothing.
    ASSERT_TRUE(PumpEventsUntil([&] { return delivered == 2; }, 3s));
}

TEST_F(LifetimeTest, DetachingDuringAnExchangeFinishesItFirst)
{
    bus.SetSilent(1, true);
    // The silent module keeps the exchange open for 300 ms, which leaves time to detach in the
    // middle of it.
    link->SetTimeOut(300);
    TQVCustomAdrISClient client;
    client.SetAdrISServer(master.get());
    ASSERT_TRUE(client.WyslijPaczke(protocol::PodajPaczke_GetAPIInfo(1), 0, false));
    // Detaching before the packet is on the bus would test the idle case instead.
    ASSERT_TRUE(PumpEventsUntil([&] { return link->CzekamNaOdpowiedz(); }, 2s));
    master->SetAdrIS(nullptr);
    EXPECT_TRUE(link->OnAdrisEvent()) << "still hooked for its own exchange";
    // A wait of 0 only asks for the state, and the exchange is still running.
    EXPECT_FALSE(master->WaitForExchangeEnd(0));
    std::atomic<bool> ended{false};
    // The wait runs in a thread of its own so that the main thread can keep processing events.
    // ended becomes true only if the wait reported success, not if it ran out of time.
    std::thread waiter([&] { ended = master->WaitForExchangeEnd(3000); });
    ASSERT_TRUE(PumpEventsUntil([&] { return ended.load(); }, 3s));
    waiter.join();
    EXPECT_FALSE(link->OnAdrisEvent()) << "unhooked once its exchange ended";
    EXPECT_EQ(master->Sts_PodajIleZlychOdp(1), 1) << "that result still counted";
    // With the master gone, the link is free for another user.
    EXPECT_TRUE(link->MoznaWysylac());
}

// Counts deliveries into an object that outlives the client.
struct Counter
{
    std::atomic<int> calls{0};
};

TEST_F(LifetimeTest, ClientDestroyedWithDeliveriesPending)
{
    // The long pause after each answer leaves a gap between the end of an exchange and its
    // delivery, and the client is destroyed in that gap.
    master->SetCzasPrzerwyPoOdczycie(300);
    // The handler holds its own reference, so a late call would still have a valid counter to
    // raise and the test would notice it.
    auto counter = std::make_shared<Counter>();
    auto client = std::make_unique<TQVCustomAdrISClient>();
    client->SetAdrEvSynch(false);
    client->SetAdrISServer(master.get());
    client->FOnAdrisEvent = [counter](TQVCustomAdrISClient*, TQVAdrISEventSt, const TPaczka&, const TPaczka&,
                                      int32_t) { ++counter->calls; };
    // The numbers 0 to 4 keep the five otherwise equal packets from being refused as duplicates.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(client->WyslijPaczke(protocol::PodajPaczke_GetAPIInfo(1), i, false));
    // Answers are in, their deliveries are pausing.
    ASSERT_TRUE(PumpEventsUntil([&] { return master->IleWKolejce() == 0 && !link->CzekamNaOdpowiedz(); }, 3s));
    client.reset();

    // The next client gets the same ID; the old answers must not reach it.
    auto later = std::make_shared<Counter>();
    TQVCustomAdrISClient next;
    next.SetAdrEvSynch(false);
    next.SetAdrISServer(master.get());
    // The first client's number is given out again, so a delivery matched by number alone would
    // end up here.
    EXPECT_EQ(next.ID(), 0);
    next.FOnAdrisEvent = [later](TQVCustomAdrISClient*, TQVAdrISEventSt, const TPaczka&, const TPaczka&, int32_t) {
        ++later->calls;
    };
    // Twice the pause of 300 ms, so deliveries still planned for the old client have had their
    // time to come.
    PumpEventsFor(600ms);
    EXPECT_EQ(counter->calls, 0);
    EXPECT_EQ(later->calls, 0);
}

TEST_F(LifetimeTest, ClientDestroyedWhileItsHandlerRunsElsewhere)
{
    master->SetCzasPrzerwyPoOdczycie(0);
    std::atomic<bool> inside{false}, release{false}, returned{false};
    auto client = std::make_unique<TQVCustomAdrISClient>();
    client->SetAdrEvSynch(false);
    client->SetAdrISServer(master.get());
    // The handler stays inside until release is set, so the client is certain to be destroyed
    // during the call. It refers to locals of this test, which must outlive it.
    client->FOnAdrisEvent = [&](TQVCustomAdrISClient*, TQVAdrISEventSt, const TPaczka&, const TPaczka&, int32_t) {
        inside = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        returned = true;
    };
    ASSERT_TRUE(client->WyslijPaczke(protocol::PodajPaczke_GetAPIInfo(1), 0, false));
    ASSERT_TRUE(PumpEventsUntil([&] { return inside.load(); }, 3s));
    // The main thread is about to block in the destruction, so another thread has to let the
    // handler go.
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        release = true;
    });
    client.reset(); // waits for the handler
    // Set as the last step of the handler; if it were still false, the client would have been
    // destroyed under a running call.
    EXPECT_TRUE(returned);
    releaser.join();
}

TEST_F(LifetimeTest, ClientRemovedFromInsideItsOwnHandler)
{
    // On the main thread (AdrEvSynch) and on a delivery thread: the removal does not wait
    // for the call it is made from, and the client hears nothing after it.
    master->SetCzasPrzerwyPoOdczycie(0);
    for (const bool onMain : {true, false}) {
        SCOPED_TRACE(onMain ? "main thread" : "delivery thread");
        std::atomic<int> calls{0};
        std::atomic<bool> removed{false};
        // Declared after the two flags and so destroyed before them, which keeps the references in
        // its handler valid to the end.
        TQVCustomAdrISClient client;
        client.SetAdrEvSynch(onMain);
        client.SetAdrISServer(master.get());
        client.FOnAdrisEvent = [&](TQVCustomAdrISClient* c, TQVAdrISEventSt, const TPaczka&, const TPaczka&, int32_t) {
            ++calls;
            // If removal waited for all running calls, it would wait here for itself and never
            // return.
            c->SetAdrISServer(nullptr);
            removed = true;
        };
        ASSERT_TRUE(client.WyslijPaczke(protocol::PodajPaczke_GetAPIInfo(1), 0, false));
        // removed is set only after the call inside the handler has come back, so this wait would
        // run out if the removal blocked.
        ASSERT_TRUE(PumpEventsUntil([&] { return removed.load(); }, 3s));
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(LifetimeTest, RemovedClientsQueuedPacketsNeverReachTheBusAndItsBlockedSenderIsReleased)
{
    TQVCustomAdrISClient leaving, staying;
    for (TQVCustomAdrISClient* c : {&leaving, &staying}) {
        c->SetAdrEvSynch(false);
        c->SetAdrISServer(master.get());
    }
    std::atomic<int> stayingAnswers{0};
    staying.FOnAdrisEvent = [&](TQVCustomAdrISClient*, TQVAdrISEventSt ev, const TPaczka&, const TPaczka&,
                                int32_t) {
        EXPECT_EQ(ev, TQVAdrISEventSt::aeAnswer);
        ++stayingAnswers;
    };
    leaving.FOnAdrisEvent = [](TQVCustomAdrISClient*, TQVAdrISEventSt, const TPaczka&, const TPaczka&, int32_t) {
        ADD_FAILURE() << "delivered to a removed client";
    };

    // Nothing may leave the queue before the client is removed, so sending stops before the first
    // packet is queued.
    master->WstrzymajWysylanie();
    // This client asks for different data than the other one, so the frames of the two can be told
    // apart in the bus log.
    ASSERT_TRUE(leaving.WyslijPaczke(protocol::PodajPaczke_GetDevInfo(1), 1, false));
    // Both this status and result start with the values of a successful send, so the checks below
    // show that the removal really changed them.
    TQVAdrISEventSt sts = TQVAdrISEventSt::aeAnswer;
    std::atomic<bool> returned{false}, result{true};
    std::thread sender([&] {
        result = leaving.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetDevInfo(1), 2, false, nullptr, &sts);
        returned = true;
    });
    // The sender has to be blocked with its packet number 2 in the queue before the client goes;
    // otherwise the send would simply be refused.
    ASSERT_TRUE(PumpEventsUntil([&] { return master->JestWKolejce(leaving.ID(), 2, 1); }, 3s));
    ASSERT_TRUE(staying.WyslijPaczke(protocol::PodajPaczke_GetAPIInfo(1), 3, false));
    // Packets 1 and 2 of the leaving client and packet 3 of the staying one. Removal must take out
    // the first two, which leaves one.
    ASSERT_EQ(master->IleWKolejce(), 3);

    leaving.SetAdrISServer(nullptr); // unregisters
    EXPECT_TRUE(PumpEventsUntil([&] { return returned.load(); }, 3s)) << "the blocked sender is released";
    sender.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(sts, TQVAdrISEventSt::aePrzerwano);
    EXPECT_EQ(master->IleWKolejce(), 1) << "only the other client's packet is left";

    master->WznowWysylanie();
    ASSERT_TRUE(PumpEventsUntil([&] { return stayingAnswers == 1; }, 3s));
    // Time for a forgotten packet of the removed client to reach the bus after all.
    PumpEventsFor(200ms);
    EXPECT_EQ(Frames("01 A0 01 00"), 0) << "the removed client's packets never went out";
    EXPECT_EQ(Frames("01 A4 00"), 1) << "the other client's went out";
}

TEST_F(LifetimeTest, DevicesComeAndGoWhileReportsRun)
{
    master->SetEventSynchronize(false); // reports in threads of their own
    // Frequent polls make it likely that a report is running at the moment a device is destroyed.
    master->SetCoIleGetID_OK(20);
    for (int i = 0; i < 6; ++i) {
        auto m = std::make_unique<ModulUrz>();
        std::atomic<int> changes{0};
        // The handler refers to changes, which is declared after m and would therefore be
        // destroyed before it. The explicit reset at the end of the loop body removes the device
        // while the counter still exists.
        m->OnUrzStsChange = [&](TQVZentUrz*, TUrzSts) { ++changes; };
        m->SetAutoTransInt(5);
        m->SetAutoTrans(true);
        m->SetAdres(1);
        m->SetAdrISServer(master.get());
        // Every other one goes before it is even identified.
        PumpEventsUntil([&] { return m->UrzOK(); }, i % 2 ? 5s : 30ms);
        m.reset();
    }
    // After six devices have come and gone, the master must still be able to connect a new one at
    // the same address.
    auto last = Modul(1);
    EXPECT_TRUE(PumpEventsUntil([&] { return last->UrzOK(); }, 10s));
}

TEST_F(LifetimeTest, MasterDestroyedWhileEverythingRuns)
{
    // The widest range gives the search enough addresses to be still running when the master is
    // destroyed.
    link->SetMinAdres(0);
    link->SetMaxAdres(127);
    // Much longer than the 100 ms of event processing before the end, so an answer that has
    // already arrived is still waiting for its delivery when the master goes.
    master->SetCzasPrzerwyPoOdczycie(500);
    auto device = Modul(1);
    TQVCustomAdrISClient client;
    client.SetAdrISServer(master.get());
    client.FOnAdrisEvent = [](TQVCustomAdrISClient*, TQVAdrISEventSt, const TPaczka&, const TPaczka&, int32_t) {
        ADD_FAILURE() << "delivered after the master's end";
    };
    std::atomic<int> ends{0};
    master->SetOnSzukKoniec([&](TQVAdrISServer*, const TSzukUrzList&, bool) { ++ends; });
    master->Szukanie_Start();
    ASSERT_TRUE(client.WyslijPaczke(protocol::PodajPaczke_GetAPIInfo(1), 0, false));

    // A sender blocked in another thread is released.
    TQVCustomAdrISClient blocked;
    blocked.SetAdrEvSynch(false);
    blocked.SetAdrISServer(master.get());
    // Sending stops so that the packet of the blocked sender stays in the queue and cannot be
    // answered first.
    master->WstrzymajWysylanie();
    TQVAdrISEventSt sts = TQVAdrISEventSt::aeAnswer;
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        blocked.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetProgInfo(1), 7, false, nullptr, &sts);
        returned = true;
    });
    // The sender must really be waiting on a queued packet before the master goes.
    ASSERT_TRUE(PumpEventsUntil([&] { return master->JestWKolejce(blocked.ID(), 7, 1); }, 3s));
    PumpEventsFor(100ms);

    const auto start = std::chrono::steady_clock::now();
    master.reset();
    // Destruction has to cut the waits short rather than let the whole search and all pauses run
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Slack(3s));
    ASSERT_TRUE(PumpEventsUntil([&] { return returned.load(); }, 3s));
    sender.join();
    // The status started as aeAnswer, so the interrupted send has filled it in.
    EXPECT_EQ(sts, TQVAdrISEventSt::aePrzerwano);
    // The clients outlive the master and notice.
    EXPECT_EQ(client.AdrISServer(), nullptr);
    EXPECT_FALSE(client.WyslijPaczke(protocol::PodajPaczke_GetAPIInfo(1), 1, false));
    // The device goes last, so its own detaching runs when the master no longer exists.
    device.reset();
}

} // namespace
} // namespace klv05::busmaster::test
