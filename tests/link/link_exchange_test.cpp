// The link against a simulated bus on a real pty: retransmissions, results, counters,
// refusals, echo and long answers.

#include "link_fixture.h"

#include "protocol/builders.h"

#include <QElapsedTimer>

#include <algorithm>
#include <thread>

namespace klv05::protocol::test {
using namespace klv05::link;
namespace {

using Ev = TQVAdrISEventSt;

// The plain case the fault tests build on: one request, one frame on the bus and one answer. The
// answer comes back from the request's address with bit 7 set, so 0x01 becomes 0x81, and Data
// still holds the caller's tag 77.
TEST_F(LinkTest, AnswerFromTheModule)
{
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1, 77), *answer), Ev::aeAnswer);
    EXPECT_EQ(answer->Adres, 0x81);
    EXPECT_EQ(answer->Data, 77);
    TAdrISRec_ProgInfo info;
    EXPECT_TRUE(answer->DekodujRec_ProgInfo(info));
    EXPECT_EQ(FramesSeen(), 1u);
    EXPECT_EQ(link->IleTx(), 1u);
    EXPECT_EQ(link->IleTxTr(), 1u);
    EXPECT_EQ(link->IleRx()[int(Ev::aeAnswer)], 1u);
    // The event is delivered separately from NadajPaczke's return value, so it is waited for
    // before the entries are read.
    ASSERT_TRUE(events.WaitFor(1, 2s));
    EXPECT_EQ(events.Entries()[0].ev, Ev::aeAnswer);
    EXPECT_FALSE(link->CzekamNaOdpowiedz());
}

// One row of the retransmission table. The fault is applied to the bus before the request is sent.
// retrans counts the repeats after the first transmission, so transmissions can be at most retrans
// + 1.
struct RetransCase
{
    const char* name;
    std::function<void(sim::Bus&)> fault;
    uint16_t retrans;
    Ev result;
    size_t transmissions;
};

class LinkRetransmission : public LinkTest, public ::testing::WithParamInterface<RetransCase>
{
};

// Runs one request against the row's fault and compares two independent counts of the
// transmissions: the frames that reached the bus and the link's own IleTxTr. IleTx counts
// requests, so it stays 1 even when six frames went out.
TEST_P(LinkRetransmission, TransmissionsAndResult)
{
    const RetransCase& c = GetParam();
    link->SetRetrans(c.retrans);
    link->SetTimeOut(150);
    c.fault(bus);
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1, 5), *answer), c.result);
    EXPECT_EQ(FramesSeen(), c.transmissions);
    EXPECT_EQ(link->IleTx(), 1u);
    EXPECT_EQ(link->IleTxTr(), c.transmissions);
    // Results are counted per request, under the final one: six timed-out transmissions add 1 to
    // aeTimeOut, not 6.
    EXPECT_EQ(link->IleRx()[int(c.result)], 1u);
    EXPECT_EQ(answer->Data, 5) << "the caller's tag comes back whatever the result";
    ASSERT_TRUE(events.WaitFor(1, 2s));
    EXPECT_EQ(events.Entries().size(), 1u) << "one event per request, not per transmission";
}

// Time-outs, bad checksums and wrong addresses are worth repeating; a refusal is a valid answer
// and ends the exchange after one frame, whatever retrans allows. With SetBadCrc(2) and 5
// retransmissions, two answers are spoiled and the third is good, hence 3 frames. With
// SetBadCrc(10) and 2 retransmissions, all three tries are spoiled and the last error is the
// result.
INSTANTIATE_TEST_SUITE_P(
    Faults, LinkRetransmission,
    ::testing::Values(
        RetransCase{"SilentAddressSixTimes", [](sim::Bus& b) { b.SetSilent(1, true); }, 5,
                    Ev::aeTimeOut, 6},
        RetransCase{"NoRetransmissionsOneTry", [](sim::Bus& b) { b.SetSilent(1, true); }, 0,
                    Ev::aeTimeOut, 1},
        RetransCase{"BadChecksumRecovers", [](sim::Bus& b) { b.SetBadCrc(2); }, 5, Ev::aeAnswer, 3},
        RetransCase{"BadChecksumToTheEnd", [](sim::Bus& b) { b.SetBadCrc(10); }, 2,
                    Ev::aeRxdError, 3},
        RetransCase{"WrongAddressRecovers", [](sim::Bus& b) { b.SetWrongAddr(1); }, 5,
                    Ev::aeAnswer, 2},
        RetransCase{"WrongAddressToTheEnd", [](sim::Bus& b) { b.SetWrongAddr(10); }, 1,
                    Ev::aeZlyAddr, 2},
        RetransCase{"UnknownCommandNotRepeated",
                    [](sim::Bus& b) { b.Refuse(1, 0xA0, std::nullopt); }, 5, Ev::aeNieZnam, 1},
        RetransCase{"DeviceErrorNotRepeated", [](sim::Bus& b) { b.Refuse(1, 0xA0, 7); }, 5,
                    Ev::aeError, 1}),
    [](const auto& p) { return p.param.name; });

// The code 7 given to Refuse has to come out of ErrorCode() unchanged. The table above passes
// std::nullopt instead, which gives aeNieZnam rather than aeError.
TEST_F(LinkTest, DeviceErrorCarriesItsCode)
{
    bus.Refuse(1, 0xA0, 7);
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeError);
    EXPECT_EQ(answer->ErrorCode(), 7);
}

TEST_F(LinkTest, SilentDeviceTakesSixTimeoutsAndThePortIsPurged)
{
    link->SetTimeOut(50);
    bus.SetSilent(1, true);
    QElapsedTimer t;
    t.start();
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeTimeOut);
    // Five retransmissions after the first try make six waits of 50 ms, 300 ms in all; the 5 ms
    // taken off allows for timer rounding.
    EXPECT_GE(t.elapsed(), 6 * 50 - 5);
    EXPECT_EQ(answer->IleDanych, 0);
    // A late answer must not be taken for the next exchange.
    bus.SetSilent(1, false);
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeAnswer);
}

TEST_F(LinkTest, AnswerJustAfterTheTimeoutIsNotTakenForTheNextOne)
{
    // Every answer comes 80 ms after its request. The device information is asked for with
    // time to spare; the API information with 50 ms, so its answer comes 30 ms after the
    // link gave up. Once that late answer is in, the device information is asked for again:
    // the answer must be the device information, not the late one.
    bus.SetAnswerDelay(80ms);
    // With no retransmissions, the request that times out below leaves exactly one late answer on
    // its way. A repeat would bring a second one and blur what is being tested.
    link->SetRetrans(0);
    link->SetTimeOut(500);
    auto answer = std::make_unique<TPaczka>();
    ASSERT_EQ(link->NadajPaczke(PodajPaczke_GetDevInfo(1), *answer), Ev::aeAnswer);
    // A copy is needed because the requests that follow overwrite the same answer packet.
    const auto devInfo = std::make_unique<TPaczka>(*answer);

    link->SetTimeOut(50);
    // The first exchange has already moved bytesOut, so the count is taken before the request; any
    // growth beyond it means that the late answer has started to come.
    const uint64_t before = bus.Counters().bytesOut;
    EXPECT_EQ(link->NadajPaczke(PodajPaczke_GetAPIInfo(1), *answer), Ev::aeTimeOut);
    ASSERT_TRUE(bus.WaitFor([&](const sim::BusCounters& c) { return c.bytesOut > before; }, Slack(2s)));
    std::this_thread::sleep_for(20ms); // the rest of it

    link->SetTimeOut(500);
    EXPECT_EQ(link->NadajPaczke(PodajPaczke_GetDevInfo(1), *answer), Ev::aeAnswer);
    // The length is compared as well as the bytes, because std::equal below runs over the received
    // length and would accept a shorter answer that merely begins the same way.
    EXPECT_EQ(answer->IleDanych, devInfo->IleDanych);
    EXPECT_TRUE(std::equal(answer->Dane.begin(), answer->Dane.begin() + answer->IleDanych,
                           devInfo->Dane.begin()));
}

// One kind of failed transmission, with the result it must leave behind when the link is stopped
// before it can try again.
struct StopInPauseCase
{
    const char* name;
    std::function<void(sim::Bus&)> fault;
    Ev lastResult;
};

class LinkStopInPause : public LinkTest, public ::testing::WithParamInterface<StopInPauseCase>
{
};

// ZakonczWszystko while the link waits Przerwa before retransmitting: the exchange ends at
// once with the result of the transmission it made.
TEST_P(LinkStopInPause, KeepsTheLastTransmissionsResult)
{
    GetParam().fault(bus);
    link->SetTimeOut(200);
    link->SetRetrans(3);
    // The pause has to outlast the 800 ms sleep by far. The transmission fails within about 200
    // ms, so at the stop more than 4 s of the 5000 ms are still to run, and an early end can come
    // only from ZakonczWszystko.
    link->SetPrzerwa(5000);
    // Nadaj returns while the exchange is still running, which leaves this thread free to stop it;
    // NadajPaczke would block until the result.
    ASSERT_TRUE(link->Nadaj(ProgInfoRequest(1, 6), QString()));
    ASSERT_TRUE(bus.WaitFor([](const sim::BusCounters& c) { return c.frames >= 1; }, Slack(2s)));
    std::this_thread::sleep_for(800ms); // well past the time-out, well within the pause
    QElapsedTimer t;
    t.start();
    link->ZakonczWszystko();
    ASSERT_TRUE(events.WaitFor(1, 2s));
    EXPECT_LT(t.elapsed(), Slack(1000ms).count());
    EXPECT_EQ(events.Entries()[0].ev, GetParam().lastResult);
    EXPECT_EQ(events.Entries()[0].tag, 6);
    // Three retransmissions were allowed, yet a single frame shows that the stop cancelled the one
    // the pause was leading up to.
    EXPECT_EQ(FramesSeen(), 1u);
    EXPECT_EQ(link->IleTxTr(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Results, LinkStopInPause,
    ::testing::Values(
        StopInPauseCase{"TimeOut", [](sim::Bus& b) { b.SetSilent(1, true); }, Ev::aeTimeOut},
        StopInPauseCase{"BadChecksum", [](sim::Bus& b) { b.SetBadCrc(10); }, Ev::aeRxdError},
        StopInPauseCase{"WrongAddress", [](sim::Bus& b) { b.SetWrongAddr(10); }, Ev::aeZlyAddr}),
    [](const auto& p) { return p.param.name; });

TEST_F(LinkTest, BroadcastIsSentOnceAndNotAnswered)
{
    std::vector<TAdrISDebugRec> recs;
    link->Debug_Attach([&](const TAdrISDebugRec& r) { recs.push_back(r); });
    TPaczka p = PodajPaczke_ClrError(kBroadcastAddress);
    p.Data = 9;
    ASSERT_TRUE(link->Nadaj(p, QStringLiteral("BCAST-LONG")));
    ASSERT_TRUE(events.WaitFor(1, 2s));
    EXPECT_EQ(events.Entries()[0].ev, Ev::aeBroadcastSent);
    // aeBroadcastSent follows from sending alone and does not prove that the simulator has read
    // the frame yet, so the bus is waited for before its frames are counted.
    ASSERT_TRUE(bus.WaitFor([](const sim::BusCounters& c) { return c.frames >= 1; }, Slack(2s)));
    EXPECT_EQ(FramesSeen(), 1u);
    EXPECT_EQ(bus.Counters().answers, 0u);
    // A broadcast still gets a closing record, although no answer is awaited: one record for the
    // transmission, then one with the status and no bytes.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].Kierunek, 1);
    EXPECT_EQ(recs[0].NazwaUrz, "BCAST") << "the monitor shows 5 characters";
    EXPECT_EQ(recs[1].Kierunek, 0);
    EXPECT_EQ(recs[1].Status, Ev::aeBroadcastSent);
    EXPECT_EQ(recs[1].BufCount, 0);
}

TEST_F(LinkTest, MonitorSeesRetransmissionsAndTheRawAnswer)
{
    std::vector<std::pair<uint8_t, int32_t>> recs;
    link->Debug_Attach([&](const TAdrISDebugRec& r) { recs.push_back({r.Kierunek, r.BufCount}); });
    // One spoiled answer forces one retransmission, so the monitor should report the first
    // transmission (1), the repeat (2) and the end of the exchange (0).
    bus.SetBadCrc(1);
    ASSERT_TRUE(link->Nadaj(ProgInfoRequest(1), QStringLiteral("KLV05")));
    ASSERT_TRUE(events.WaitFor(1, 2s));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].first, 1);
    EXPECT_EQ(recs[1].first, 2);
    EXPECT_EQ(recs[2].first, 0);
    // A frame without data takes 4 bytes, as 01 A0 00 A1 does, so more than 4 shows that the
    // record holds the answer's data too.
    EXPECT_GT(recs[2].second, 4);
}

// The worker stamps each record where it happened (the monitor shows and captures that
// time, to the microsecond) and names the exchange's address on each, its end too, which
// after a timeout carries no answer to tell it.
TEST_F(LinkTest, MonitorRecordsCarryTheLinksTimeAndTheExchangesAddress)
{
    struct Seen
    {
        uint8_t kierunek;
        int64_t czasUs;
        uint8_t busAddress;
    };
    std::vector<Seen> recs;
    link->Debug_Attach([&](const TAdrISDebugRec& r) { recs.push_back({r.Kierunek, r.TimeUs, r.Adres}); });
    // One retransmission gives the silent exchange three records: sent, repeated and ended. The
    // answered exchange after it adds two, which makes the five expected below.
    link->SetRetrans(1);
    link->SetTimeOut(50);
    bus.SetSilent(1, true);
    auto answer = std::make_unique<TPaczka>();
    const int64_t before = DebugTimeUs();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeTimeOut);
    bus.SetSilent(1, false);
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeAnswer);
    EXPECT_EQ(answer->Adres, 0x81) << "an answer's own address has its top bit set";
    const int64_t after = DebugTimeUs();

    ASSERT_EQ(recs.size(), 5u);
    const uint8_t kierunki[] = {1, 2, 0, 1, 0};
    // Starting from the time read before the first request, the loop checks that the stamps never
    // run backwards and all lie between before and after.
    int64_t previous = before;
    for (size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recs[i].kierunek, kierunki[i]);
        EXPECT_EQ(recs[i].busAddress, 1);
        EXPECT_GE(recs[i].czasUs, previous);
        EXPECT_LE(recs[i].czasUs, after);
        previous = recs[i].czasUs;
    }
    // Each transmission waited out its timeout before the next record.
    EXPECT_GE(recs[1].czasUs - recs[0].czasUs, 45'000);
    // 45'000 microseconds is the 50 ms time-out less 5 ms of tolerance; this second gap runs from
    // the retransmission to the end record.
    EXPECT_GE(recs[2].czasUs - recs[1].czasUs, 45'000);
}

TEST_F(LinkTest, PacketRefusedWhileBusyIsReportedWithItsTag)
{
    // The 200 ms delay keeps the first exchange open while the second packet is offered.
    bus.SetAnswerDelay(200ms);
    ASSERT_TRUE(link->Nadaj(ProgInfoRequest(1, 1), QString()));
    EXPECT_TRUE(link->CzekamNaOdpowiedz());
    EXPECT_FALSE(link->Nadaj(ProgInfoRequest(1, 42), QString()));
    ASSERT_TRUE(events.WaitFor(2, 3s));
    const auto e = events.Entries();
    // The refusal is reported first because the exchange under way is still waiting for its
    // answer. Tags tell the two apart: 42 was refused, and 1 completes undisturbed.
    EXPECT_EQ(e[0].ev, Ev::aePrzerwano);
    EXPECT_EQ(e[0].tag, 42);
    EXPECT_EQ(e[0].ileDanych, 0);
    EXPECT_EQ(e[1].ev, Ev::aeAnswer);
    EXPECT_EQ(e[1].tag, 1);
    EXPECT_EQ(link->IleTx(), 1u) << "a refused packet is not counted as sent";
}

// The stop marker outlasts the call that sets it: with no exchange running, it still refuses the
// next request before a frame goes out, until WyczyscZnacznikKonca lifts it.
TEST_F(LinkTest, StopMarkerRefusesUntilCleared)
{
    link->ZakonczWszystko();
    EXPECT_FALSE(link->MoznaWysylac());
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aePrzerwano);
    EXPECT_EQ(FramesSeen(), 0u);
    link->WyczyscZnacznikKonca();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeAnswer);
}

TEST_F(LinkTest, StopMarkerEndsAWaitingExchangeAtOnce)
{
    bus.SetSilent(1, true);
    // At 5000 ms the time-out cannot end the exchange within the 2 s wait for the event, so the
    // stop must have done it.
    link->SetTimeOut(5000);
    ASSERT_TRUE(link->Nadaj(ProgInfoRequest(1, 3), QString()));
    ASSERT_TRUE(bus.WaitFor([](const sim::BusCounters& c) { return c.frames >= 1; }, Slack(2s)));
    QElapsedTimer t;
    t.start();
    link->ZakonczWszystko();
    ASSERT_TRUE(events.WaitFor(1, 2s));
    EXPECT_LT(t.elapsed(), Slack(1000ms).count());
    // The transmission was still waiting for its answer and had no result to keep, hence
    // aePrzerwano; LinkStopInPause covers a stop after a transmission has failed.
    EXPECT_EQ(events.Entries()[0].ev, Ev::aePrzerwano);
    EXPECT_EQ(FramesSeen(), 1u);
}

// The check is shared with LinkOverConverter, so a pty and a converter are held to the same echo
// handling.
TEST_F(LinkTest, EchoIsDiscardedBeforeTheAnswer)
{
    ExpectEchoDiscarded();
}

TEST_F(LinkTest, EchoExpectedButAbsentCostsEchoTimeoutPerTransmission)
{
    // No echo on the line and nobody answering: every transmission first waits the whole
    // Echo_Timeout, and only then the answer's TimeOut starts.
    bus.SetSilent(1, true);
    link->SetEcho_Odrzuc(true);
    link->SetEcho_Timeout(150);
    link->SetTimeOut(50);
    link->SetRetrans(1);
    QElapsedTimer t;
    t.start();
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeTimeOut);
    // Two transmissions, each costing 150 ms for the echo and then 50 ms for the answer, take 400
    // ms. If the two waits overlapped, the total would be nearer 300 ms and fail here.
    EXPECT_GE(t.elapsed(), 2 * (150 + 50) - 5);
    EXPECT_LT(t.elapsed(), Slack(2000ms).count());
    EXPECT_EQ(FramesSeen(), 2u);
}

TEST_F(LinkTest, EchoOnTheLineWithoutDiscardIsAnAddressError)
{
    bus.SetEcho(true);
    // A wrong address is normally retransmitted, so repeats are turned off to get the result of
    // the first echo.
    link->SetRetrans(0);
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeZlyAddr)
        << "the echoed request reads as an answer from address 1 without bit 7";
}

struct LongAnswerCase
{
    const char* name;
    bool dlugiTimeOut;
    Ev result;
};

class LinkLongAnswer : public LinkTest, public ::testing::WithParamInterface<LongAnswerCase>
{
};

TEST_P(LinkLongAnswer, ChunkedTwoByteLengthAnswer)
{
    // 300 data bytes, 4 ms between bytes: about 1.2 s in all, with gaps far below TimeOut
    // (which leaves room for a loaded machine).
    ASSERT_TRUE(bus.AddDevice(std::make_unique<BulkDevice>(9, 300)));
    bus.SetByteGap(4ms);
    link->SetTimeOut(400);
    link->SetRetrans(0);
    // When set, the time-out starts again as bytes keep arriving, and 4 ms gaps never use up 400
    // ms. When clear, the 400 ms cover the whole answer and run out after about 100 of the 300
    // bytes.
    link->SetDlugiTimeOutDla2b(GetParam().dlugiTimeOut);
    TPaczka request;
    request.Adres = 9;
    request.Komenda = BulkDevice::kBulk;
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(request, *answer), GetParam().result);
    if (GetParam().result == Ev::aeAnswer) {
        EXPECT_EQ(answer->IleDanych, 300);
        // 300 data bytes are more than a one-byte length can state (at most 255), so the answer
        // must be of the two-byte kind.
        EXPECT_EQ(answer->typ, TTypPaczki::tp2b);
        // 299 * 7 is 2093, which the cast reduces to 45; checking the last byte shows that the
        // pieces were joined up to the end.
        EXPECT_EQ(answer->Dane[299], uint8_t(299 * 7));
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, LinkLongAnswer,
                         ::testing::Values(LongAnswerCase{"RestartedTimeout", true, Ev::aeAnswer},
                                           LongAnswerCase{"FixedTimeout", false, Ev::aeTimeOut}),
                         [](const auto& p) { return p.param.name; });

TEST_F(LinkTest, EventsOnTheMainThreadWhenSynchronised)
{
    link->SetAdrEvSynch(true);
    auto answer = std::make_unique<TPaczka>();
    // The request blocks its sender until the result, so a worker sends it and the main thread
    // stays free to run the synchronised event.
    EXPECT_EQ(SendFromWorker(ProgInfoRequest(1, 11), *answer), Ev::aeAnswer);
    ASSERT_TRUE(events.WaitFor(1, 2s));
    EXPECT_TRUE(events.Entries()[0].onMainThread);
    EXPECT_EQ(events.Entries()[0].tag, 11);
}

TEST_F(LinkTest, DiagResetZeroesEveryCounterAndRefreshesTheWindow)
{
    auto answer = std::make_unique<TPaczka>();
    link->SetRetrans(1);
    link->SetTimeOut(30);
    // Nothing answers at address 3, so the counters hold something other than zero before the
    // reset: one request and two transmissions.
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(3), *answer), Ev::aeTimeOut);
    EXPECT_EQ(link->IleTxTr(), 2u);
    int refreshes = 0;
    // Attached after the timed-out exchange, so that one is not counted: the reset makes the first
    // refresh and the next exchange the second.
    link->Diag_Attach([&] { ++refreshes; });
    link->Diag_Reset();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(link->IleTx(), 0u);
    EXPECT_EQ(link->IleTxTr(), 0u);
    for (uint32_t c : link->IleRx())
        EXPECT_EQ(c, 0u);
    // Counters move again, and the window is told after each exchange (from the main
    // thread, so the sender is a worker here). Time enough for a loaded machine.
    link->SetTimeOut(1000);
    EXPECT_EQ(SendFromWorker(ProgInfoRequest(1), *answer), Ev::aeAnswer);
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(link->IleRx()[int(Ev::aeAnswer)], 1u);
}

TEST_F(LinkTest, PauseAfterTheAddressByte)
{
    // The address goes alone, then the rest after the pause; the device still reads one
    // frame, and the exchange takes at least the pause.
    link->SetPrzerwaPoPBajcie(40);
    QElapsedTimer t;
    t.start();
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeAnswer);
    EXPECT_GE(t.elapsed(), 40 - 2);
    const auto log = bus.FrameLog();
    ASSERT_EQ(log.size(), 1u);
    // The log shows one whole frame, address 01 first, so the device did not take the pause for
    // the end of a frame.
    EXPECT_EQ(sim::Bus::FrameLogLine(log[0]), "01 A0 00 A1");
}

// Requests to two addresses in turn must each be answered by their own device: 5 answers as 0x85
// and 1 as 0x81. Address 2 belongs to neither, so its request has to time out rather than pick up
// a neighbour's answer.
TEST_F(LinkTest, TwoDevicesShareTheBus)
{
    ASSERT_TRUE(bus.AddInfo(5, 0x1234));
    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link->NadajPaczke(PodajPaczkeRec_GetInfo(5), *answer), Ev::aeAnswer);
    EXPECT_EQ(answer->Adres, 0x85);
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(1), *answer), Ev::aeAnswer);
    EXPECT_EQ(answer->Adres, 0x81);
    link->SetRetrans(0);
    link->SetTimeOut(30);
    EXPECT_EQ(link->NadajPaczke(ProgInfoRequest(2), *answer), Ev::aeTimeOut);
}

} // namespace
} // namespace klv05::protocol::test
