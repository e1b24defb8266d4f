// The client component: packet groups with their progress, blocking sends and group IDs.

#include "bus_fixture.h"

#include "protocol/builders.h"

#include <thread>

namespace klv05::busmaster::test {
namespace {

// What a group told its client.
struct GroupLog
{
    // Both handlers capture this, and each new GroupLog replaces the handlers of the one before on
    // the same client. A log therefore has to stay alive for as long as its group can still
    // report, which is why the tests wait for the end of the group before the log leaves scope.
    explicit GroupLog(TQVCustomAdrISClient& c)
    {
        c.FOnAdrISGrupaNextEvent = [this](TQVCustomAdrISClient*, uint8_t proc, const TPaczka&,
                                          TQVAdrISEventSt, bool& interrupt, int32_t) {
            progress.push_back(proc);
            // The limit is a percentage, and 0 switches it off. With 25 and a group of four, the
            // first report is 25, so the group is told to stop right after its first packet.
            interrupt = przerwijPo != 0 && proc >= przerwijPo;
        };
        c.FOnAdrISGrupaEvent = [this](TQVCustomAdrISClient*, const std::vector<TGrupaPaczka>& p, bool ok,
                                      int32_t d) {
            groupPackets = p;
            wszystkieOK = ok;
            data = d;
            ++ends;
        };
    }
    // One percentage per progress report, in order of arrival, so a comparison with a list checks
    // both the values and how many reports came.
    std::vector<int> progress;
    std::vector<TGrupaPaczka> groupPackets;
    bool wszystkieOK = false;
    int32_t data = 0;
    int ends = 0;
    int przerwijPo = 0;
};

class GroupTest : public BusMasterTest
{
protected:
    void SetUp() override
    {
        BusMasterTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // looked for here before the master is used.
        if (HasFatalFailure())
            return;
        // The module must count as present for the master to send it client packets.
        ASSERT_NO_FATAL_FAILURE(ModulObecny());
        client.SetAdrISServer(master.get());
    }
    void TearDown() override
    {
        // The client is a fixture member and outlives TearDown, so it lets go of the master before
        // the base class takes the bus set-up down.
        client.SetAdrISServer(nullptr);
        BusMasterTest::TearDown();
    }

    TQVCustomAdrISClient client;
};

TEST_F(GroupTest, TimeOutInTheMiddleEndsTheGroup)
{
    struct Case
    {
        const char* name;
        bool przerwijPrzyBledzie;
        // The expected reports are rounded shares of three packets: 1/3 gives 33, 2/3 gives 67 and
        // the last gives 100. The packet that fails is reported too, so stopping at the error
        // still leaves 67 in the list.
        std::vector<int> progress;
        bool thirdAnswered;
    };
    const Case cases[] = {
        {"ends at the first error", true, {33, 67}, false},
        {"runs to the end", false, {33, 67, 100}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupLog log(client);
        // The bus log keeps growing over both cases, so only the difference from this count
        // belongs to the current one.
        const int sentTo1 = Frames("01 A0 00");
        // Address 3 has no device: its packet comes back as a time-out.
        const TPaczka packets[] = {protocol::PodajPaczke_GetProgInfo(1), protocol::PodajPaczke_GetProgInfo(3),
                                   protocol::PodajPaczke_GetProgInfo(1)};
        // The 42 is the caller's own number, which comes back with the end event. The last
        // argument decides whether the time-out at address 3 ends the group or the third packet
        // still goes out.
        const int32_t id = client.WyslijGrupe(packets, 42, 0, 0, c.przerwijPrzyBledzie);
        EXPECT_GT(id, 0);
        ASSERT_TRUE(PumpEventsUntil([&] { return log.ends == 1; }, 5s));
        // The extra time lets a third packet that should have been dropped show up in the bus log,
        // or a second end event arrive.
        PumpEventsFor(100ms);
        EXPECT_EQ(log.progress, c.progress);
        EXPECT_FALSE(log.wszystkieOK);
        EXPECT_EQ(log.data, 42);
        ASSERT_EQ(log.groupPackets.size(), 3u);
        EXPECT_TRUE(log.groupPackets[0].JestOdp);
        EXPECT_EQ(log.groupPackets[1].Event, TQVAdrISEventSt::aeTimeOut);
        EXPECT_EQ(log.groupPackets[2].JestOdp, c.thirdAnswered);
        // Two of the three packets go to address 1. If the group ends at the error only the first
        // is sent, otherwise both are.
        EXPECT_EQ(Frames("01 A0 00") - sentTo1, c.thirdAnswered ? 2 : 1) << "the third packet was removed";
        EXPECT_EQ(master->IleWKolejce(1), 0);
        EXPECT_EQ(client.IleOtwartychGrup(), 0);
    }
}

TEST_F(GroupTest, ResultsOfWholeGroups)
{
    struct Case
    {
        const char* name;
        std::vector<TPaczka> packets;
        bool wszystkieOK;
        std::vector<int> progress;
    };
    // It stands last in its group, so even though errors end the group here, progress still
    // reaches 100 and only the overall result turns false.
    TPaczka unknown = protocol::PodajPaczke(1, 0x33); // a command the module does not know
    const Case cases[] = {
        {"all answered", {protocol::PodajPaczke_GetProgInfo(1), protocol::PodajPaczke_GetAPIInfo(1)}, true, {50, 100}},
        {"one unknown command", {protocol::PodajPaczke_GetAPIInfo(1), unknown}, false, {50, 100}},
        {"a group of one", {protocol::PodajPaczke_GetAPIInfo(1)}, true, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupLog log(client);
        client.WyslijGrupe(c.packets, 0, 0, 0, true);
        ASSERT_TRUE(PumpEventsUntil([&] { return log.ends == 1; }, 5s));
        EXPECT_EQ(log.wszystkieOK, c.wszystkieOK);
        EXPECT_EQ(log.progress, c.progress);
    }
}

TEST_F(GroupTest, HandlerEndsTheGroupAndLaterAnswersAreDropped)
{
    GroupLog log(client);
    log.przerwijPo = 25; // after the first of four
    const std::vector<TPaczka> packets(4, protocol::PodajPaczke_GetAPIInfo(1));
    client.WyslijGrupe(packets, 0, 0, 0, true);
    ASSERT_TRUE(PumpEventsUntil([&] { return log.ends == 1; }, 5s));
    // The rest stays queued and is sent; its answers find no group.
    ASSERT_TRUE(PumpEventsUntil([&] { return Frames("01 A4 00") >= 4 && master->IleWKolejce(1) == 0; }, 5s));
    // Answers to the three remaining packets may still be on their way to the client; a late one
    // that was still matched to the group would add a progress entry or a second end.
    PumpEventsFor(100ms);
    EXPECT_EQ(log.ends, 1);
    EXPECT_EQ(log.progress, (std::vector<int>{25}));
}

TEST_F(GroupTest, BlockingSendFromTheMainThreadWithTheDefaults)
{
    // The answer is delivered on the main thread, which is blocked in the send meanwhile.
    std::atomic<int> delivered{0};
    client.FOnAdrisEvent = [&](TQVCustomAdrISClient*, TQVAdrISEventSt, const TPaczka&, const TPaczka&, int32_t) {
        ++delivered;
    };
    auto answer = std::make_unique<TPaczka>();
    // Starts at a value the send should not produce, so the check below proves that the status was
    // really filled in.
    TQVAdrISEventSt sts = TQVAdrISEventSt::aePrzerwano;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetAPIInfo(1), 5, false, answer.get(), &sts));
    // A send that waited for its own event to be handled on this thread could not finish, because
    // nothing pumps events here. The time limit would expose such a wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Slack(3s));
    EXPECT_EQ(sts, TQVAdrISEventSt::aeAnswer);
    EXPECT_EQ(answer->IleDanych, 2);
    EXPECT_EQ(answer->Dane[0], 2) << "API version 2";
    // The event is still delivered as well, but only once the main thread processes its events
    // again.
    ASSERT_TRUE(PumpEventsUntil([&] { return delivered == 1; }, 3s));

    // A broadcast counts as success; a duplicate of a queued packet returns at once.
    client.SetLuznePaczki(TLuznePaczki::lpTrue); // a broadcast has no status to depend on
    EXPECT_TRUE(client.WyslijPaczkeICzekaj(protocol::PodajPaczke_ClrError(protocol::kBroadcastAddress), 0, false,
                                           nullptr, &sts));
    EXPECT_EQ(sts, TQVAdrISEventSt::aeBroadcastSent);
    client.SetLuznePaczki(TLuznePaczki::lpBezZmian);
    // With sending held back, the packet with number 6 stays in the queue, so the identical one
    // after it meets a duplicate. It must be refused without waiting, since nothing would ever
    // answer it while sending is stopped.
    master->WstrzymajWysylanie();
    ASSERT_TRUE(client.WyslijPaczke(protocol::PodajPaczke_GetAPIInfo(1), 6, false));
    EXPECT_FALSE(client.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetAPIInfo(1), 6, false, nullptr, nullptr));
    master->WznowWysylanie();
}

TEST_F(GroupTest, BlockingSendsFromSeveralThreads)
{
    // Deliveries do not go through the main thread here, so the four senders do not depend on it.
    client.SetAdrEvSynch(false);
    link->SetRetrans(3); // this is about the hand-over, not about a slow machine
    std::atomic<int> done{0}, ok{0};
    std::vector<std::thread> senders;
    // Four threads with ten sends each make 40. The number t * 100 + i differs for every send, for
    // example 204 for thread 2 at i = 4, so no packet is refused as a duplicate of another.
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                auto answer = std::make_unique<TPaczka>();
                TQVAdrISEventSt sts = TQVAdrISEventSt::aePrzerwano;
                if (client.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetAPIInfo(1), t * 100 + i, false,
                                               answer.get(), &sts) &&
                    answer->IleDanych == 2 && answer->Dane[0] == 2)
                    ++ok;
                else
                    ADD_FAILURE() << "send " << t * 100 + i << ": " << PodajTekstEventu(sts).toStdString();
                // Counted for failed sends as well, so one failure does not leave the wait below
                // running to its limit.
                ++done;
            }
        });
    // EXPECT rather than ASSERT: returning here would destroy threads that have not been joined,
    // which ends the whole program.
    EXPECT_TRUE(PumpEventsUntil([&] { return done == 40; }, 30s)) << done;
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(ok, 40);
}

TEST(Client, RefusesToSendWithoutAMasterButStillNumbersGroups)
{
    TQVCustomAdrISClient client;
    const TPaczka p = protocol::PodajPaczke_GetAPIInfo(1);
    EXPECT_FALSE(client.MoznaWysylac());
    EXPECT_FALSE(client.WyslijPaczke(p, 0, false));
    EXPECT_FALSE(client.WyslijPaczkeICzekaj(p, 0, false, nullptr, nullptr));
    // Group numbers advance from 1 even though no packet can be sent.
    EXPECT_EQ(client.WyslijGrupe(std::span(&p, 1), 0, 0, 0, true), 1);
    EXPECT_EQ(client.WyslijGrupe(std::span(&p, 1), 0, 0, 0, true), 2);
    EXPECT_THROW(client.WyslijGrupe({}, 0, 0, 0, true), std::invalid_argument);
}

TEST(Client, GroupIdsNeverUseZero)
{
    TQVCustomAdrISClient client;
    const TPaczka p = protocol::PodajPaczke_GetAPIInfo(1);
    // The value set is the last one used, so the next group gets INT32_MAX and the one after that
    // wraps to INT32_MIN.
    client.SetGrupaNewID(INT32_MAX - 1);
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(client.WyslijGrupe(std::span(&p, 1), 0, 0, 0, true));
    // From -2 the next number is -1. The one after would be 0, which is skipped, so the last group
    // gets 1.
    client.SetGrupaNewID(-2);
    for (int i = 0; i < 2; ++i)
        ids.push_back(client.WyslijGrupe(std::span(&p, 1), 0, 0, 0, true));
    EXPECT_EQ(ids, (std::vector<int32_t>{INT32_MAX, INT32_MIN, INT32_MIN + 1, -1, 1}));
}

} // namespace
} // namespace klv05::busmaster::test
