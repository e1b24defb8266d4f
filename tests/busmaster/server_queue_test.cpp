// The master's queue without a bus: placement, duplicates, the round-robin choice, clearing,
// and the delivery pause. The link has no port, so whatever the master hands it is refused.

#include "bus_fixture.h"

#include "protocol/builders.h"
#include "threads/QVEventList.h"

#include <thread>

namespace klv05::busmaster::test {
namespace {

// Each test gets its own link and master with sending held back, so what Wyslij accepts stays in
// the queue and can be counted, read in order and chosen from. The link is declared before the
// master, so it is destroyed after it and the pointer given to SetAdrIS stays valid for the
// master's whole life.
class QueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before any Wyslij: a master with no link refuses every packet these tests
        // offer, as WithoutALinkNothingIsQueued shows.
        master.SetAdrIS(&link);
        master.WstrzymajWysylanie(); // packets stay queued
    }

    // Tests often pass *Packet(...) directly, and that temporary dies at the end of the statement.
    // The queue is read only later, so it must not depend on the caller's object.
    static std::unique_ptr<TPaczkaDoWyslania> Packet(int32_t id, uint8_t busAddress, int32_t data = 0)
    {
        auto p = std::make_unique<TPaczkaDoWyslania>();
        p->DaneOut = protocol::PodajPaczke_GetProgInfo(busAddress);
        p->ID = id;
        p->Data = data;
        return p;
    }
    klv05::link::TQVAdrIS link;
    TQVAdrISServer master;
};

TEST_F(QueueTest, PlacementOfOwnQueriesAndPriorities)
{
    struct Step
    {
        int32_t id;
        bool priorytet;
        uint8_t busAddress;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<uint8_t> order; // addresses, queue order
    };
    // ID -1 marks an own query. With priority it goes directly behind the head, not in front of
    // it: 1, 2 and then own 3 gives 1, 3, 2. The same steps with ID 0 and priority put 3 at the
    // head and give 3, 1, 2.
    const Case cases[] = {
        {"own query into an empty queue", {{-1, true, 1}}, {1}},
        {"own query behind one packet", {{0, false, 1}, {-1, true, 2}}, {1, 2}},
        {"own query becomes second of three", {{0, false, 1}, {0, false, 2}, {-1, true, 3}}, {1, 3, 2}},
        {"priority into an empty queue", {{0, true, 1}}, {1}},
        {"priority jumps ahead", {{0, false, 1}, {0, false, 2}, {0, true, 3}}, {3, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one master, so packets left from the case before would show up in the
        // compared order.
        master.WyczyscKolejke();
        for (const Step& s : c.steps)
            ASSERT_TRUE(master.Wyslij(*Packet(s.id, s.busAddress), s.priorytet, true));
        EXPECT_EQ(master.QueueAddresses(), c.order);
    }
}

TEST_F(QueueTest, DuplicatesAreQueuedOnce)
{
    auto a = Packet(3, 5, 7);
    EXPECT_TRUE(master.Wyslij(*a, false, true));
    EXPECT_FALSE(master.Wyslij(*a, false, true));
    EXPECT_EQ(master.IleWKolejce(), 1);

    // A byte behind IleDanych does not count.
    auto b = Packet(3, 5, 7);
    b->DaneOut.Dane[b->DaneOut.IleDanych + 3] = 0x55;
    EXPECT_FALSE(master.Wyslij(*b, false, true));

    struct Variant
    {
        const char* name;
        std::function<void(TPaczkaDoWyslania&)> change;
    };
    // Each variant starts from the same values as the packet already queued and changes one
    // property. Accepted variants stay queued, so each must also differ from the ones before it,
    // not only from the first packet.
    const Variant different[] = {
        {"other Data2", [](TPaczkaDoWyslania& p) { p.Data2 = 1; }},
        {"other client", [](TPaczkaDoWyslania& p) { p.ID = 4; }},
        {"other packet tag", [](TPaczkaDoWyslania& p) { p.DaneOut.Data = 9; }},
        {"other data byte", [](TPaczkaDoWyslania& p) {
             // The length is raised together with the byte, because Dane[0] counts in the
             // comparison only when IleDanych covers it.
             p.DaneOut.IleDanych = 1;
             p.DaneOut.Dane[0] = 2;
         }},
    };
    for (const Variant& v : different) {
        auto p = Packet(3, 5, 7);
        v.change(*p);
        EXPECT_TRUE(master.Wyslij(*p, false, true)) << v.name;
    }
    // Five packets are queued here, the first one and four variants. The check works only when
    // both the caller's last argument and the master's setting ask for it, so switching off either
    // one lets the same packet in again, seven in the end.
    const int32_t n = master.IleWKolejce();
    EXPECT_TRUE(master.Wyslij(*a, false, false)) << "the sender did not ask for the check";
    master.SetUsuwajPowtRozk(false);
    EXPECT_TRUE(master.Wyslij(*a, false, true)) << "duplicate removal off";
    EXPECT_EQ(master.IleWKolejce(), n + 2);
}

TEST_F(QueueTest, WithoutALinkNothingIsQueued)
{
    TQVAdrISServer alone;
    EXPECT_FALSE(alone.Wyslij(*Packet(0, 1), false, true));
    EXPECT_EQ(alone.IleWKolejce(), 0);
    EXPECT_FALSE(alone.MoznaWysylac());
}

TEST_F(QueueTest, RoundRobinChoice)
{
    // Only address 5: found at the sixth attempt, the next address is then 6.
    master.Wyslij(*Packet(0, 5, 1), false, false);
    // Both packets have the same address, so the expected index 0 also shows that the older one is
    // taken first.
    master.Wyslij(*Packet(0, 5, 2), false, false);
    master.SetSortujKolejke_NextAdr(0);
    EXPECT_EQ(master.WybierzNastepna(), 0);
    EXPECT_EQ(master.SortujKolejke_NextAdr(), 6);

    // Priorities first: the priority packet for 9 wins over the earlier address 2.
    master.WyczyscKolejke();
    master.Wyslij(*Packet(0, 2), false, false);
    // Priority puts this packet in front, so the queue is 9, 2. WybierzNastepna returns a position
    // in the queue, not an address.
    master.Wyslij(*Packet(0, 9), true, false);
    master.SetSortujKolejke_PriorytetyNajpierw(true);
    master.SetSortujKolejke_NextAdr(0);
    EXPECT_EQ(master.WybierzNastepna(), 0); // the priority packet went to the head
    EXPECT_EQ(master.SortujKolejke_NextAdr(), 10);
    // Priorities not first: only packets without priority take part.
    master.SetSortujKolejke_PriorytetyNajpierw(false);
    master.SetSortujKolejke_NextAdr(0);
    // The search from 0 now passes over the packet for 9 and finds address 2 at index 1, leaving 3
    // as the next address. Index 1 also shows that the choice before it removed nothing from the
    // queue.
    EXPECT_EQ(master.WybierzNastepna(), 1);
    EXPECT_EQ(master.SortujKolejke_NextAdr(), 3);
    // No packet for any address: after 255 attempts, the head.
    master.WyczyscKolejke();
    // The round does not match 0xC0, yet the head is returned instead of no choice, so such a
    // packet cannot block the queue for good.
    master.Wyslij(*Packet(0, 0xC0), false, false);
    EXPECT_EQ(master.WybierzNastepna(), 0);
}

TEST_F(QueueTest, FindsAndMovesSinglePacketsAndDropsAGroup)
{
    master.Wyslij(*Packet(1, 10, 100), false, false);
    master.Wyslij(*Packet(1, 11, 101), false, false);
    auto grouped = Packet(1, 12, 102);
    grouped->Grupa_ID = 3;
    master.Wyslij(*grouped, false, false);

    // The arguments are client, data and address, and all must match: the same client and data
    // with address 10 finds nothing.
    EXPECT_TRUE(master.JestWKolejce(1, 101, 11));
    EXPECT_FALSE(master.JestWKolejce(1, 101, 10));
    EXPECT_FALSE(master.JestWKolejce(1, 102, 12)) << "group packets are not found";
    EXPECT_EQ(master.IleWKolejce(11), 1);
    EXPECT_EQ(master.IleWKolejce(13), 0);

    // Unlike JestWKolejce, the move goes by address alone and takes group packets too. The others
    // keep their order, so 10, 11, 12 becomes 12, 10, 11.
    EXPECT_TRUE(master.PrzesunNaPoczJesliJestWKolejce(12));
    EXPECT_EQ(master.QueueAddresses(), (std::vector<uint8_t>{12, 10, 11}));
    EXPECT_FALSE(master.PrzesunNaPoczJesliJestWKolejce(13));

    master.UsunPaczkiGrupy(3);
    EXPECT_EQ(master.IleWKolejce(), 2);
}

TEST_F(QueueTest, ClearingReleasesBlockedSenders)
{
    BlockEvent done;
    // Starts with a value other than the expected one, so aePrzerwano can only come from the
    // clearing. The queued packet points to both locals, which must live until it leaves the
    // queue.
    TQVAdrISEventSt sts = TQVAdrISEventSt::aeAnswer;
    auto p = Packet(0, 4);
    p->Block_Event = &done;
    p->Block_PAdrISSts = &sts;
    ASSERT_TRUE(master.Wyslij(*p, false, true));
    master.Wyslij(*Packet(0, 5), false, true); // not blocked: gets nothing
    master.WyczyscKolejke();
    EXPECT_TRUE(done.IsSet());
    EXPECT_EQ(sts, TQVAdrISEventSt::aePrzerwano);
    EXPECT_EQ(master.IleWKolejce(), 0);
}

// A client whose answers arrive in delivery threads, with the time each arrived.
struct TimedClient
{
    explicit TimedClient(TQVAdrISServer& master)
    {
        client.SetAdrEvSynch(false);
        client.SetAdrISServer(&master);
        client.FOnAdrisEvent = [this](TQVCustomAdrISClient*, TQVAdrISEventSt ev, const TPaczka&,
                                      const TPaczka&, int32_t data) {
            std::lock_guard guard(lock);
            got.push_back({data, ev, std::chrono::steady_clock::now()});
        };
    }
    struct Got
    {
        int32_t data;
        TQVAdrISEventSt ev;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Got> Received()
    {
        std::lock_guard guard(lock);
        return got;
    }
    TQVCustomAdrISClient client;
    std::mutex lock;
    std::vector<Got> got;
};

TEST_F(QueueTest, ADeliveryPauseHoldsBackTheNextExchange)
{
    // Undoes the pause set by the fixture, since this test needs the packets to leave the queue.
    master.WznowWysylanie();
    master.SetCzasPrzerwyPoOdczycie(300);
    TimedClient c(master);
    // The address has no present device: each packet comes back as a time-out at once.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.client.WyslijPaczkeEx(protocol::PodajPaczke_GetProgInfo(1), 1, 0, 0, false,
                                        TCzekajNaWykonanieOnAns::tcAuto, true, false));
    // The fourth argument is the pause: 0 for the first packet means none, while -1 here selects
    // CzasPrzerwyPoOdczycie, 300 ms. The time is taken before both sends, so the lower limit holds
    // however slow the machine is.
    ASSERT_TRUE(c.client.WyslijPaczkeEx(protocol::PodajPaczke_GetProgInfo(2), 2, 0, -1, false,
                                        TCzekajNaWykonanieOnAns::tcAuto, true, false));
    ASSERT_TRUE(PumpEventsUntil([&] { return c.Received().size() == 2; }, 5s));
    const auto got = c.Received();
    ASSERT_EQ(got[0].data, 1) << "the packet without a pause comes first";
    EXPECT_EQ(got[0].ev, TQVAdrISEventSt::aeTimeOut);
    EXPECT_LT(got[0].at - sent, Slack(250ms));
    EXPECT_GE(got[1].at - sent, 300ms) << "CzasPrzerwyPoOdczycie";
}

TEST_F(QueueTest, PermanentEndDropsPausingDeliveries)
{
    master.WznowWysylanie();
    master.SetCzasPrzerwyPoOdczycie(400);
    TimedClient c(master);
    ASSERT_TRUE(c.client.WyslijPaczke(protocol::PodajPaczke_GetProgInfo(1), 1, false));
    PumpEventsFor(100ms);
    // Called about 100 ms into a pause of 400 ms, so the delivery is still waiting. The 600 ms
    // that follow run past the end of that pause, and a delivery that survived would be seen.
    master.UstawPermKoniec();
    PumpEventsFor(600ms);
    EXPECT_TRUE(c.Received().empty());
    // After the end the queue still accepts packets and only the sending has stopped, so the count
    // stays at one.
    EXPECT_TRUE(c.client.WyslijPaczke(protocol::PodajPaczke_GetProgInfo(1), 2, false));
    PumpEventsFor(100ms);
    EXPECT_EQ(master.IleWKolejce(), 1) << "nothing is sent after the end";
}

} // namespace
} // namespace klv05::busmaster::test
