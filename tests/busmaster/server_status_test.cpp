// The status table against simulated devices: identity, loss and return, flags, polling
// pace and the device search.

#include "bus_fixture.h"

#include "protocol/builders.h"
#include "protocol/commands.h"
#include "sim/klv05_device.h"

#include <algorithm>
#include <optional>

namespace klv05::busmaster::test {
namespace {

// Three modules and two plain devices share the bus, and each client must settle on its own
// verdict. A wrong identity ends in usBadID, not usBrak: the device answers but is not the
// expected one.
TEST_F(BusMasterTest, DevicesAreIdentifiedOrRefused)
{
    sim::Klv05Config api1 = sim::DefaultKlv05Config(3);
    // Module 1 keeps the default configuration with API version 2, so modules 1 and 3 show both
    // branches of the identity cascade.
    api1.ApiVersion = 1;
    sim::Klv05Config other = sim::DefaultKlv05Config(2);
    other.ProgInfo.ID_Program = 3; // differs in the program number only
    ASSERT_TRUE(bus.AddKlv05(1));
    ASSERT_TRUE(bus.AddKlv05(other));
    ASSERT_TRUE(bus.AddKlv05(api1));
    ASSERT_TRUE(bus.AddInfo(5, 0x1234));
    ASSERT_TRUE(bus.AddInfo(6, 0x0099));

    auto m1 = Modul(1);
    auto m2 = Modul(2);
    auto m3 = Modul(3);
    // Both clients expect 0x1234, but the device at 6 reports 0x0099, so only the one at 5 may
    // become usOK.
    InfoUrz i5(0x1234), i6(0x1234);
    for (auto [urz, busAddress] : {std::pair<InfoUrz*, uint8_t>{&i5, 5}, {&i6, 6}}) {
        urz->SetAdres(busAddress);
        urz->SetAdrISServer(master.get());
    }
    // All five verdicts are awaited together, because the devices are identified in no fixed
    // order. The values streamed after the assertion show which client was stuck when the time ran
    // out.
    ASSERT_TRUE(PumpEventsUntil([&] {
        return m1->UrzSts() == TUrzSts::usOK && m2->UrzSts() == TUrzSts::usBadID &&
               m3->UrzSts() == TUrzSts::usOK && i5.UrzSts() == TUrzSts::usOK &&
               i6.UrzSts() == TUrzSts::usBadID;
    }, 10s)) << int(m1->UrzSts()) << int(m2->UrzSts()) << int(m3->UrzSts()) << int(i5.UrzSts())
             << int(i6.UrzSts());

    // The module's identity came through the whole cascade, the bootloader's information
    // included because its API version is 2.
    for (const char* request : {"01 A4 00", "01 A0 00", "01 A0 01 00", "01 A2 00", "01 A3 01 10",
                                "01 A0 01 02"})
        EXPECT_GE(Frames(request), 1) << request;
    const TUrzProgInfo pi = m1->UrzProgInfo();
    EXPECT_TRUE(pi.InfoOK);
    EXPECT_EQ(pi.Info.IDToString().left(10), "01.0047.02");
    EXPECT_EQ(pi.APIInfo.Wersja, 2);
    EXPECT_TRUE(pi.BtldrInfoOK);
    EXPECT_EQ(pi.BtldrInfo.PodajNazwa(), "KLV05 BOOT");
    EXPECT_TRUE(pi.UserDataOK);
    EXPECT_EQ(pi.UserData.Serial, 1001u);
    EXPECT_TRUE(master->Sts_UrzOK(1));
    EXPECT_FALSE(master->Sts_UrzOK(0));

    // API version 1: no bootloader information is asked, the record counts as read.
    EXPECT_EQ(Frames("03 A0 01 02"), 0);
    bool ok = false;
    master->Sts_PodajBtldrInfo(3, ok);
    EXPECT_TRUE(ok);

    EXPECT_EQ(i5.UrzInfo().Info.ID, 0x1234);
    EXPECT_TRUE(i5.UrzInfo().InfoOK);
    EXPECT_FALSE(i6.UrzInfo().InfoOK);
}

// One module at address 1, polled fast; a status log on it.
class WatchedModuleTest : public BusMasterTest
{
protected:
    void SetUp() override
    {
        // An ASSERT that fails in the base SetUp returns only from that function, so the failure
        // must be checked here before bus and master are used.
        BusMasterTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(bus.AddKlv05(1));
        // Long enough for answers on a loaded machine.
        link->SetTimeOut(150);
        // Without repeats one unanswered request gives one time-out, which lets the tests count
        // results exactly.
        link->SetRetrans(0);
        master->SetCoIleGetID_OK(100);
        master->SetCoIleGetID_Lost(200);
        urz = std::make_unique<ModulUrz>();
        // Attached before the address and the master are set, so the first connection is logged
        // too. The later counts of one or two connections include it.
        log.Attach(*urz);
        urz->SetAdres(1);
        urz->SetAdrISServer(master.get());
        ASSERT_TRUE(PumpEventsUntil([&] { return urz->UrzSts() == TUrzSts::usOK; }, 10s));
    }
    void TearDown() override
    {
        // The client goes first, while the master it is registered with still exists; the base
        // class then takes down the rest.
        urz.reset();
        BusMasterTest::TearDown();
    }

    StatusLog log;
    std::unique_ptr<ModulUrz> urz;
};

// Loss is counted from the client's own failed packets, and the return is found by the master's
// query for lost devices, every 200 ms in this fixture.
TEST_F(WatchedModuleTest, SilencedDeviceIsLostAfterTheLimitAndFoundAgain)
{
    // No polls meanwhile: only the client's packets count.
    master->SetCoIleGetID_OK(60000);
    master->SetIleMaxZlychOdp(4);
    // Gives polls already under way time to finish. One that met the silenced device would add a
    // bad result, and the loss would come after fewer than four client packets.
    PumpEventsFor(200ms);
    bus.SetSilent(1, true);
    TQVCustomAdrISClient client;
    client.SetAdrISServer(master.get());
    int timeouts = 0;
    // The limit of ten only ends the loop if the device is never given up. With IleMaxZlychOdp at
    // 4 the fourth time-out removes it and the loop stops there.
    while (master->Sts_JestUrzadzenie(1) && timeouts < 10) {
        TQVAdrISEventSt sts = TQVAdrISEventSt::aeAnswer;
        client.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetProgInfo(1), 0, false, nullptr, &sts);
        ASSERT_EQ(sts, TQVAdrISEventSt::aeTimeOut);
        ++timeouts;
    }
    EXPECT_EQ(timeouts, 4) << "each bad result of a client counts once";
    ASSERT_TRUE(PumpEventsUntil([&] { return log.utraty() == 1 && urz->UrzSts() == TUrzSts::usBrak; }, 5s));

    // Absent now: a client packet comes back as a time-out without reaching the bus.
    const int apiAsked = Frames("01 A4 00");
    TQVAdrISEventSt sts = TQVAdrISEventSt::aeAnswer;
    EXPECT_FALSE(client.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetAPIInfo(1), 0, false, nullptr, &sts));
    EXPECT_EQ(sts, TQVAdrISEventSt::aeTimeOut);
    EXPECT_EQ(Frames("01 A4 00"), apiAsked);

    bus.SetSilent(1, false);
    ASSERT_TRUE(PumpEventsUntil([&] { return urz->UrzSts() == TUrzSts::usOK; }, 5s));
    // Two connections: the one in SetUp and the one after the silence.
    EXPECT_EQ(log.polaczenia(), 2);
    EXPECT_EQ(log.utraty(), 1);
    EXPECT_TRUE(log.allOnMainThread());
}

TEST_F(WatchedModuleTest, InterruptedExchangeLosesTheDeviceAtOnce)
{
    master->SetCoIleGetID_OK(60000); // only the client's packet meets the closed port
    // The port may close only when nothing is queued and no answer is awaited. Otherwise an
    // interrupted poll could lose the device before the client's packet does.
    ASSERT_TRUE(PumpEventsUntil([&] { return master->IleWKolejce() == 0 && !link->CzekamNaOdpowiedz(); }, 3s));
    port->Close(); // the link refuses from now on
    TQVCustomAdrISClient client;
    client.SetAdrISServer(master.get());
    TQVAdrISEventSt sts = TQVAdrISEventSt::aeAnswer;
    EXPECT_FALSE(client.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetAPIInfo(1), 0, false, nullptr, &sts));
    EXPECT_EQ(sts, TQVAdrISEventSt::aePrzerwano);
    ASSERT_TRUE(PumpEventsUntil([&] { return log.utraty() == 1; }, 3s));
    // An interrupted exchange sets the counter straight to 255 instead of adding one, so the
    // device is lost after a single packet whatever the limit is.
    EXPECT_EQ(master->Sts_PodajIleZlychOdp(1), 255);
    EXPECT_EQ(urz->UrzSts(), TUrzSts::usBrak);
    EXPECT_FALSE(master->Sts_PodajStatusUrz(1).ProgInfoOK) << "identity dropped with the device";
}

TEST_F(WatchedModuleTest, ResetFlagIsReportedOnceAndClearedAfterEveryAnswer)
{
    const int apiAsked = Frames("01 A4 00");
    // ClrReset refused for a while: every answer still shows the flag.
    bus.Refuse(1, 0xF1, 9);
    bus.SetResetFlag(1, true);
    ASSERT_TRUE(PumpEventsUntil([&] { return Frames("01 F1") >= 3; }, 5s));
    bus.ClearRefusals(1);
    bool flag = true;
    // The flag is read from the simulated device itself, since the master's view alone would not
    // prove that the clearing arrived. Sts_UrzOK is part of the condition because the identity is
    // read again after a reset.
    ASSERT_TRUE(PumpEventsUntil([&] {
        bus.WithDevice(1, [&](sim::Device& d) { flag = d.ResetFlag(); });
        return !flag && master->Sts_UrzOK(1);
    }, 5s));
    // Leaves time for a second, unwanted report to arrive before the events are counted.
    PumpEventsFor(300ms);
    EXPECT_EQ(log.resety(), 1);
    EXPECT_GT(Frames("01 A4 00"), apiAsked) << "the identity is read again";
    // Still the same device: connected once, never lost.
    EXPECT_EQ(log.polaczenia(), 1);
    EXPECT_EQ(urz->UrzSts(), TUrzSts::usOK);
    EXPECT_EQ(log.utraty(), 0);
}

TEST_F(WatchedModuleTest, ErrorFlagIsReportedOnceAndClearedAtItsPace)
{
    // With 400 ms between attempts, the 1.5 s watched below has room for about four, at 0, 400,
    // 800 and 1200 ms.
    master->SetCoIleClrError(400);
    bus.Refuse(1, 0xF0, 9); // the flag stays
    bus.SetErrorFlag(1, true);
    // The master notes each ClrError it queues; watch those notes.
    std::vector<TTimePoint> attempts;
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
        const TTimePoint last = master->Sts_PodajStatusUrz(1).FCzasLastTryClrError;
        // A default time point means that no attempt was made yet. A value is kept only when it
        // changes, so reading every 2 ms gives one entry per attempt.
        if (last != TTimePoint{} && (attempts.empty() || attempts.back() != last))
            attempts.push_back(last);
        PumpEventsFor(2ms);
    }
    const int clr = Frames("01 F0");
    EXPECT_EQ(log.bledy(), 1);
    EXPECT_GE(clr, 2) << "cleared again while it stays set";
    EXPECT_LE(clr, static_cast<int>(attempts.size())) << "each ClrError sent was an attempt";
    // The distance is measured between the master's own notes, not between frames on the bus,
    // whose times also include waiting in the queue.
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i] - attempts[i - 1], 400ms) << "at most every CoIleClrError, attempt " << i;
    bus.ClearRefusals(1);
    ASSERT_TRUE(PumpEventsUntil([&] {
        bool flag = true;
        bus.WithDevice(1, [&](sim::Device& d) { flag = d.ErrorFlag(); });
        return !flag;
    }, 3s));
    EXPECT_EQ(log.bledy(), 1);
}

TEST_F(BusMasterTest, ClientPacketsToAnAbsentDevice)
{
    link->SetTimeOut(30);
    link->SetRetrans(0);
    TQVCustomAdrISClient client;
    client.SetAdrISServer(master.get());
    TQVAdrISEventSt sts = TQVAdrISEventSt::aeAnswer;
    EXPECT_FALSE(client.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetProgInfo(9), 0, false, nullptr, &sts));
    EXPECT_EQ(sts, TQVAdrISEventSt::aeTimeOut);
    EXPECT_EQ(Frames("09 "), 0) << "no bus traffic";

    // A loose packet does not depend on the table: it goes out.
    std::atomic<int> answers{0};
    client.SetAdrEvSynch(false);
    client.FOnAdrisEvent = [&](TQVCustomAdrISClient*, TQVAdrISEventSt ev, const TPaczka&, const TPaczka&,
                               int32_t data) {
        EXPECT_EQ(ev, TQVAdrISEventSt::aeTimeOut);
        // The blocking send above used data 0, while the loose packets carry 1 and 2, so this test
        // tells them apart.
        if (data > 0) // not the blocking send's own delivery
            ++answers;
    };
    // The last argument makes the packet loose. The same request to the same absent address was
    // answered above without any frame, and now exactly one goes out.
    ASSERT_TRUE(client.WyslijPaczkeEx(protocol::PodajPaczke_GetProgInfo(9), 1, 0, 0, false,
                                      TCzekajNaWykonanieOnAns::tcAuto, true, true));
    ASSERT_TRUE(PumpEventsUntil([&] { return answers == 1; }, 3s));
    EXPECT_EQ(Frames("09 A0 00"), 1);

    // Duplicates of a queued packet are queued once.
    master->WstrzymajWysylanie();
    const TPaczka p = protocol::PodajPaczke_GetProgInfo(9);
    auto loose = [&] {
        return client.WyslijPaczkeEx(p, 2, 0, 0, false, TCzekajNaWykonanieOnAns::tcAuto, true, true);
    };
    EXPECT_TRUE(loose());
    EXPECT_FALSE(loose());
    master->WznowWysylanie();
    ASSERT_TRUE(PumpEventsUntil([&] { return answers == 2; }, 3s));
    // Several times the 30 ms time-out, so a second copy that had been queued after all would have
    // raised the count by now.
    PumpEventsFor(150ms);
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(Frames("09 A0 00"), 2);
}

TEST_F(BusMasterTest, WatchedAbsentAddressIsAskedAtItsPaceAndNotWhileThePortIsClosed)
{
    link->SetTimeOut(20);
    link->SetRetrans(0);
    master->SetCoIleGetID_Lost(200);
    master->Sts_OdpytujUrz(9, true);
    PumpEventsFor(1100ms);
    const int asked = Frames("09 F5 01 00");
    // 1100 ms at one query per 200 ms gives five or six. The limits allow one less and one more
    // for timing.
    EXPECT_GE(asked, 4);
    EXPECT_LE(asked, 7);

    port->Close();
    // An exchange running when the port closed may still change the counter, so the reference
    // value is taken only after it has settled. The 600 ms that follow cover three polling
    // periods.
    PumpEventsFor(100ms);
    const uint32_t tx = link->IleTx();
    PumpEventsFor(600ms);
    EXPECT_EQ(link->IleTx(), tx) << "nothing is queued while the port is closed";

    port->Open();
    ASSERT_TRUE(port->Connected());
    ASSERT_TRUE(PumpEventsUntil([&] { return Frames("09 F5 01 00") > asked; }, 3s));
}

TEST_F(BusMasterTest, SearchFindsExactlyTheDevicesAndCanBeInterrupted)
{
    ASSERT_TRUE(bus.AddKlv05(1));
    ASSERT_TRUE(bus.AddInfo(5, 0x1234));
    ASSERT_TRUE(bus.AddInfo(7, 0x0042));
    // The device at 7 exists but does not answer, so the search must report it as missing like an
    // empty address.
    bus.SetSilent(7, true);
    link->SetTimeOut(100);
    link->SetRetrans(0);
    link->SetMinAdres(0);
    link->SetMaxAdres(10);

    std::vector<uint8_t> checked;
    std::atomic<int> ends{0};
    TSzukUrzList found{};
    // Starts as true so that the expected false must come from the end event. The second search
    // finds it false and has to set it to true.
    bool interrupted = true;
    master->SetOnSzukAdresSpr([&](TQVAdrISServer*, uint8_t a, bool, const TAdrISRec_Info&) {
        checked.push_back(a);
    });
    master->SetOnSzukKoniec([&](TQVAdrISServer*, const TSzukUrzList& list, bool aborted) {
        found = list;
        interrupted = aborted;
        // Incremented last: the test waits on this atomic, so once it sees the new count, the list
        // and the flag written before it are complete.
        ++ends;
    });
    master->Szukanie_Start();
    EXPECT_TRUE(master->SearchRunning());
    ASSERT_TRUE(PumpEventsUntil([&] { return ends == 1; }, 10s));
    // The search state is reset right after the end event, in the search's own thread.
    EXPECT_TRUE(PumpEventsUntil([&] { return !master->SearchRunning(); }, 1s));
    EXPECT_FALSE(interrupted);
    // Both ends of the range are searched, so 0 to 10 gives eleven addresses, each reported
    // whether or not a device was found.
    EXPECT_EQ(checked.size(), 11u);
    std::vector<int> present;
    for (int a = 0; a < 256; ++a)
        if (found[a].Jest)
            present.push_back(a);
    EXPECT_EQ(present, (std::vector<int>{1, 5}));
    EXPECT_EQ(found[5].Info.ID, 0x1234);

    // Interrupted after the third address of a long range.
    link->SetMaxAdres(127);
    checked.clear();
    master->SetOnSzukAdresSpr([&](TQVAdrISServer* m, uint8_t a, bool, const TAdrISRec_Info&) {
        checked.push_back(a);
        // The interrupt comes from inside the handler for address 2. That address is already
        // recorded, and no further one may follow before the end event.
        if (a == 2)
            m->Szukanie_Przerwij();
    });
    master->Szukanie_Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return ends == 2; }, 10s));
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(checked, (std::vector<uint8_t>{0, 1, 2}));
}

// Devices that answer, but "unknown command" to the request the master needs for their
// identity: a plain device to the identity block, a module to its program information.
// Their identity never completes; they must not be asked again at full bus speed.
void DodajNieznajacych(sim::Bus& bus)
{
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(bus.AddInfo(5, 0x1234));
    ASSERT_TRUE(bus.Refuse(5, protocol::cmd::GetInfo, std::nullopt));
    ASSERT_TRUE(bus.AddKlv05(6));
    ASSERT_TRUE(bus.Refuse(6, protocol::cmd::ProgInfo, std::nullopt));
}

TEST_F(BusMasterTest, DeviceNotKnowingItsIdentityQueryIsAskedAtTheAbsentPace)
{
    ASSERT_NO_FATAL_FAILURE(DodajNieznajacych(bus));
    link->SetTimeOut(20);
    link->SetRetrans(0);
    master->SetCoIleGetID_Lost(200);
    // Address 6 is a module whose program information is refused, so that query must be switched
    // on for it. Address 5 is refused at the plain identity block and needs no such setting.
    master->Sts_PytajOProgID(6, true);
    for (uint8_t a : {5, 6, 9}) // 9: nobody there, the pace to compare with
        master->Sts_OdpytujUrz(a, true);
    ASSERT_TRUE(PumpEventsUntil([&] { return master->Sts_JestUrzadzenie(5) && master->Sts_JestUrzadzenie(6); }, 3s));
    // Lets the first round of queries pass, so that the counts below compare steady polling only.
    PumpEventsFor(300ms);

    const int before5 = Frames("05 "), before6 = Frames("06 "), before9 = Frames("09 ");
    PumpEventsFor(1500ms);
    // The empty address serves as the measure: 1500 ms at 200 ms gives about seven queries.
    // Comparing with it instead of a fixed number keeps the test valid on a slow machine, where
    // all three addresses slow down alike.
    const int absent = Frames("09 ") - before9;
    EXPECT_GE(absent, 3);
    EXPECT_LE(absent, 9);
    for (auto [busAddress, before] : {std::pair<const char*, int>{"05 ", before5}, {"06 ", before6}}) {
        SCOPED_TRACE(busAddress);
        const int asked = Frames(busAddress) - before;
        EXPECT_GE(asked, 3) << "still asked";
        EXPECT_LE(asked, absent + 3) << "asked as often as an absent device";
    }
    // Presence and identity are separate states: a refusal is still an answer, so the device
    // counts as present although Sts_UrzOK stays false.
    EXPECT_TRUE(master->Sts_JestUrzadzenie(5)) << "they answer, so they are present";
    EXPECT_FALSE(master->Sts_UrzOK(5));
    EXPECT_FALSE(master->Sts_UrzOK(6));
}

TEST_F(BusMasterTest, PollingPeriodsOfZeroKeepTheTenMillisecondFloor)
{
    // 1: a present, identified module polled for keep-alive at every pass; 5 and 6: their
    // identity asked again at every pass.
    ASSERT_NO_FATAL_FAILURE(DodajNieznajacych(bus));
    ASSERT_NO_FATAL_FAILURE(ModulObecny());
    master->Sts_PytajOProgID(6, true);
    // Zero would mean a query at every pass. Both periods are set, since address 1 is polled as an
    // identified device and 5 and 6 as devices without an identity.
    master->SetCoIleGetID_OK(0);
    master->SetCoIleGetID_Lost(0);
    master->Sts_OdpytujUrz(5, true);
    master->Sts_OdpytujUrz(6, true);
    PumpEventsFor(300ms);

    const int before1 = Frames("01 "), before5 = Frames("05 "), before6 = Frames("06 ");
    const uint32_t tx = link->IleTx();
    PumpEventsFor(500ms);
    // 500 ms divided by 10 ms is 50 requests per address. With 5 spare for timing, three addresses
    // may send 165 together, and the loop below applies the limit of 55 to each one, so no address
    // can use up another's share.
    EXPECT_LE(link->IleTx() - tx, 3u * (50 + 5)) << "one request per address and 10 ms at most";
    for (auto [busAddress, before] : {std::pair<const char*, int>{"01 ", before1}, {"05 ", before5}, {"06 ", before6}}) {
        SCOPED_TRACE(busAddress);
        const int asked = Frames(busAddress) - before;
        EXPECT_GE(asked, 5) << "polled all the time";
        EXPECT_LE(asked, 50 + 5) << "but not more often than every 10 ms";
    }
}

TEST_F(BusMasterTest, SearchOverTheBroadcastAndWildcardAddressesEndsAndFindsNothingThere)
{
    ASSERT_TRUE(bus.AddKlv05(1)); // the wildcard address would show it again
    link->SetTimeOut(50);
    link->SetRetrans(0);
    // The range runs across 0xAA and 0xAB. Both must be skipped without a query or a report, and
    // 0xAC behind them must still be reached, so the search neither stops at the gap nor waits for
    // an answer there.
    link->SetMinAdres(0xA8);
    link->SetMaxAdres(0xAC);
    std::vector<uint8_t> checked;
    std::atomic<int> ends{0};
    // Both start as true, the opposite of what is expected, so an end event that set nothing would
    // fail the test.
    bool interrupted = true, anything = true;
    master->SetOnSzukAdresSpr([&](TQVAdrISServer*, uint8_t a, bool, const TAdrISRec_Info&) {
        checked.push_back(a);
    });
    master->SetOnSzukKoniec([&](TQVAdrISServer*, const TSzukUrzList& list, bool aborted) {
        interrupted = aborted;
        anything = std::any_of(list.begin(), list.end(), [](const TSzukUrzData& d) { return d.Jest; });
        ++ends;
    });
    master->Szukanie_Start();
    ASSERT_TRUE(PumpEventsUntil([&] { return ends == 1; }, 5s)) << "the search ends";
    EXPECT_FALSE(interrupted);
    EXPECT_FALSE(anything);
    EXPECT_EQ(checked, (std::vector<uint8_t>{0xA8, 0xA9, 0xAC}));
    EXPECT_EQ(Frames("AA "), 0);
    EXPECT_EQ(Frames("AB "), 0);
    EXPECT_TRUE(PumpEventsUntil([&] { return !master->SearchRunning(); }, 1s));
}

// An interrupt normally takes effect when a result arrives. Here the search's query gives none, so
// Szukanie_Przerwij itself has to bring the end event, remove the query and reset the search
// state.
TEST_F(BusMasterTest, InterruptEndsASearchWithNoResultPending)
{
    link->SetTimeOut(50);
    link->SetRetrans(0);
    struct Case
    {
        const char* name;
        std::function<void(TQVAdrISServer&)> hold; // keeps the search's query from a result
        bool fromStart;                            // interrupted from OnSzukStart
    };
    // The first case needs no extra step, because the paused queue already holds the query. The
    // second empties the queue, and the third interrupts before the query gets there.
    const Case cases[] = {
        {"query held in a paused queue", [](TQVAdrISServer&) {}, false},
        {"query dropped from the queue", [](TQVAdrISServer& m) { m.WyczyscKolejke(); }, false},
        {"query not queued yet", [](TQVAdrISServer&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> ends{0};
        bool interrupted = false;
        master->SetOnSzukKoniec([&](TQVAdrISServer*, const TSzukUrzList&, bool aborted) {
            interrupted = aborted;
            ++ends;
        });
        master->SetOnSzukStart([&](TQVAdrISServer* m) {
            if (c.fromStart)
                m->Szukanie_Przerwij();
        });
        // Must come before the start, or the first query could leave and return a time-out, which
        // would end the search in the ordinary way.
        master->WstrzymajWysylanie();
        const int sent = Frames("00 ");
        master->Szukanie_Start();
        // In the third case the interrupt was already given from OnSzukStart, so the search may be
        // over by now and its running state cannot be asserted.
        if (!c.fromStart) {
            ASSERT_TRUE(master->SearchRunning());
            c.hold(*master);
            master->Szukanie_Przerwij();
        }
        EXPECT_TRUE(PumpEventsUntil([&] { return ends == 1; }, 1s));
        EXPECT_TRUE(interrupted);
        EXPECT_TRUE(PumpEventsUntil([&] { return !master->SearchRunning(); }, 1s));
        EXPECT_EQ(master->IleWKolejce(), 0) << "the search's query is gone";
        // Sending resumes only after the queue was found empty. The 150 ms after it, three
        // time-outs long, would reveal a query left behind or a search that went on to ask.
        master->WznowWysylanie();
        PumpEventsFor(150ms);
        EXPECT_EQ(Frames("00 "), sent) << "nothing more is asked";
        // The cases share one master, so a search left over from a failed case would distort the
        // next one.
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace klv05::busmaster::test
