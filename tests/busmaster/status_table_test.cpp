// The master's status table on its own: hand-made answers of one device go in, the record's
// changes and the actions the master is to carry out come out. No port, link or thread; the
// time is the test's.

#include "busmaster/status_table.h"
#include "protocol/builders.h"

#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace klv05::busmaster::test {
namespace {

using namespace std::chrono_literals;
using protocol::TPaczka;
using Ev = protocol::TQVAdrISEventSt;
using Srv = TQVAdrISServer;
using Zd = TZdarzenieSts;

constexpr uint8_t kA = 1;
constexpr int32_t kKlient = -2; // the code given for a client's packet

// An answer of the device at kA, checksum right. On the heap: a packet is 64 KiB.
std::shared_ptr<const TPaczka> Odpowiedz(uint8_t status, std::span<const uint8_t> data = {})
{
    // The packet is built straight into the object made by new. With std::make_shared the returned
    // packet would first be a temporary on the stack and then be moved to the heap.
    return std::shared_ptr<const TPaczka>(new TPaczka(protocol::PodajPaczke(kA, status, data)));
}
// For answers that carry only data, with status 0, so neither the error nor the reset flag is
// shown. A byte array selects this overload because it converts to a span; a status byte selects
// the one above.
std::shared_ptr<const TPaczka> Odpowiedz(std::span<const uint8_t> data)
{
    return Odpowiedz(0, data);
}

// What the link hands over for an exchange without an answer.
std::shared_ptr<const TPaczka> None()
{
    // An empty packet, not a null pointer, because Wynik dereferences whatever answer it is given.
    return std::make_shared<const TPaczka>();
}

// The records the device gives.
struct Rekordy
{
    protocol::TAdrISRec_Info info;
    protocol::TAdrISRec_Info2 info2;
    protocol::TAdrISRec_ProgInfo prog, btldr;
    protocol::TAdrISRec_DevInfo dev;
    protocol::TAdrISRec_UserData user;
    protocol::TAdrISRec_AdrIS_MyData my;

    // The values differ from an empty record, so a record that was not stored cannot pass for one
    // that was. prog and btldr share one type and differ in ID_Program (2 and 9), which shows up
    // if the two are swapped.
    Rekordy()
    {
        info.ID = 0x1234;
        info.NUM = 7;
        info.DataProd_Y = 2024;
        info.DataProd_M = 3;
        info.DataProd_D = 15;
        info2.DataAsm_Y = 2024;
        info2.DataAsm_M = 7;
        info2.DataAsm_D = 31;
        info2.DataAsm_H = 12;
        prog.ID_Projekt = 47;
        prog.ID_Program = 2;
        btldr.ID_Program = 9;
        dev.uID[0] = 0x5A;
        user.Serial = 1001;
        my.Serial = 2002;
    }
};

// The version decides how the program identity ends: after version 2 the bootloader's record is
// asked for as well, after version 1 it is not.
std::shared_ptr<const TPaczka> ApiInfo(uint16_t wersja)
{
    protocol::TAdrISRec_APIInfo api;
    api.Wersja = wersja;
    return Odpowiedz(api.ToBytes());
}

// "unknown command": refused without data.
std::shared_ptr<const TPaczka> NieZnam()
{
    return Odpowiedz(protocol::kStsRefusal);
}

TQuery Zap(int32_t code, TPaczka (*budowa)(uint8_t))
{
    return {code, budowa};
}

// Builds the packet for kA and prints its command, so a failed comparison shows two numbers such
// as "code:command" instead of a function address. A query without a builder gives -1 as its
// command.
std::string Nazwa(const TQuery& z)
{
    return std::to_string(z.code) + ":" + std::to_string(z.budowa ? z.budowa(kA).Komenda : -1);
}

std::vector<std::string> Nazwy(const std::vector<TQuery>& queries)
{
    std::vector<std::string> out;
    for (const TQuery& z : queries)
        out.push_back(Nazwa(z));
    return out;
}

// Each TEST_F gets its own table, settings and time. Cases looped inside one test share them, so
// those loops reset the record first and must set again whatever the reset keeps.
class StatusTableTest : public ::testing::Test
{
  protected:
    // One result of an own query with code `kod`, or of a client's packet (kKlient).
    StatusActions Wynik(int32_t code, Ev ev, std::shared_ptr<const TPaczka> answer,
                        bool luzna = false)
    {
        // On the heap because it contains a whole packet in DaneOut.
        auto P = std::make_unique<TPaczkaDoWyslania>();
        P->DaneOut.Adres = kA;
        // This is how the table tells the two senders apart here: an own query has ID -1 and its
        // code in Data, a client's packet has ID 0. The value of kKlient itself is not passed on;
        // Data is 0 then.
        P->ID = code == kKlient ? 0 : -1;
        P->Data = code == kKlient ? 0 : code;
        // An arbitrary number that has to come back as searchNumber when a search result is
        // processed.
        P->Data2 = 77;
        P->LuznaPaczka = luzna;
        StatusActions actions;
        // Settings and time are passed in anew with each result, so a test may change u or now
        // between two calls and the next result is judged by the new values.
        table.ProcessResult(*P, ev, *answer, u, now, actions);
        // Moving the shared pointer leaves the packet where it is, so the address in the actions
        // stays valid until the fixture is destroyed.
        answers.push_back(std::move(answer)); // actions.odpowiedz points to it
        return actions;
    }
    // A copy taken at the moment of the call. A later result does not change it, so call again
    // after each step.
    TStatusUrzadzenia R() const { return table.Podaj(kA); }
    // Uses the limit from u; with the settings' initial value, four bad results in a row still
    // count as present and the fifth does not.
    bool Jest() const { return table.Jest(kA, u.IleMaxZlychOdp); }
    // Switches the identity from the Info and Info2 records to the chain that starts with the API
    // information. Zeruj keeps this flag, so it can be set before or after a reset.
    void ProgID()
    {
        table.Z(kA, [](TStatusUrzadzenia& r) { r.FPytajOProgID = true; });
    }
    // The device identified by Info and Info2, no flags set, the record's reset flags gone.
    void Zidentyfikowany()
    {
        // Both answers have status 0, which replaces the two flags set in a fresh record. Without
        // that, a test that later sends an error or reset flag would not see it as new.
        Wynik(Srv::kzGetInfo, Ev::aeAnswer, Odpowiedz(rec.info.ToWireBytes()));
        Wynik(Srv::kzGetInfo2, Ev::aeAnswer, Odpowiedz(rec.info2.ToWireBytes()));
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(table.OK(kA, u.IleMaxZlychOdp));
        ASSERT_FALSE(R().stsError);
        ASSERT_FALSE(R().stsReset);
    }

    TStatusTable table;
    TStatusTable::Settings u;
    // Away from TTimePoint{}, which stands for "no time noted" in the record, so a noted time and
    // a missing one can be told apart.
    TTimePoint now = TTimePoint{} + 24h;
    Rekordy rec;
    std::vector<std::shared_ptr<const TPaczka>> answers;
};

TEST_F(StatusTableTest, PresenceFollowsTheCountOfBadResultsWhoeverSentThePacket)
{
    struct Case
    {
        const char* name;
        std::vector<Ev> results;
        uint8_t count;
        bool present;
    };
    // The answer sets the count to 0 and the five time-outs take it 1, 2, 3, 4, 5, where the
    // device is lost.
    const std::vector<Ev> answered5To = {Ev::aeAnswer,  Ev::aeTimeOut, Ev::aeTimeOut,
                                         Ev::aeTimeOut, Ev::aeTimeOut, Ev::aeTimeOut};
    // 255 means the state is unknown. It is not counted up further, so time-outs of an address
    // that has not answered leave it at 255 instead of wrapping to 0, which would read as present.
    const Case cases[] = {
        {"never answered", {}, 255, false},
        {"one answer", {Ev::aeAnswer}, 0, true},
        {"unknown command is an answer", {Ev::aeNieZnam}, 0, true},
        {"an error answer is an answer", {Ev::aeError}, 0, true},
        {"four time-outs keep it",
         {Ev::aeAnswer, Ev::aeTimeOut, Ev::aeTimeOut, Ev::aeTimeOut, Ev::aeTimeOut},
         4,
         true},
        {"the fifth loses it", answered5To, 5, false},
        {"checksum and address faults count as time-outs",
         {Ev::aeAnswer, Ev::aeRxdError, Ev::aeZlyAddr, Ev::aeTimeOut, Ev::aeRxdError,
          Ev::aeZlyAddr},
         5,
         false},
        {"interrupted: unknown at once", {Ev::aeAnswer, Ev::aePrzerwano}, 255, false},
        {"unknown stays unknown", {Ev::aeTimeOut, Ev::aeTimeOut}, 255, false},
        {"an answer brings it back", {Ev::aeAnswer, Ev::aePrzerwano, Ev::aeAnswer}, 0, true},
    };
    // The same cases run with an own query's code and with a client's packet, because the count
    // must not depend on who sent it.
    for (const int32_t code : {int32_t(Srv::kzKeepAlive), kKlient}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (code == kKlient ? ", client" : ", own query"));
            // Puts the count back to 255, which is the starting point the rows assume; the first
            // row has no results and checks just this.
            table.Zeruj(kA, true);
            // Time-outs and interruptions come with the empty packet. Checksum and address faults
            // do have a packet, yet must still add to the count.
            for (Ev ev : c.results)
                Wynik(code, ev,
                      ev == Ev::aeTimeOut || ev == Ev::aePrzerwano ? None() : Odpowiedz(0));
            EXPECT_EQ(R().FIleZlychOdp, c.count);
            EXPECT_EQ(Jest(), c.present);
        }
    }
}

TEST_F(StatusTableTest, IdentityCompletesAConnectionAndTheLossDropsItOnce)
{
    // Fresh record: GetInfo answered, GetInfo2 asked at once; no connection before the
    // identity is complete.
    StatusActions a = Wynik(Srv::kzGetInfo, Ev::aeAnswer, Odpowiedz(rec.info.ToWireBytes()));
    EXPECT_EQ(a.zdarzenia, std::vector<Zd>{Zd::zsGetInfo});
    EXPECT_EQ(a.queries,
              std::vector<TQuery>{Zap(Srv::kzGetInfo2, &protocol::PodajPaczkeRec_GetInfo2)});
    // Half an identity is no connection: Info is stored already, but spUrzConn has to wait for
    // Info2.
    EXPECT_FALSE(a.changes);
    EXPECT_EQ(R().Info.ID, 0x1234);
    EXPECT_EQ(R().Info.NUM, 7);

    // The reset record's flags (both set) are replaced by the answer's without a report.
    a = Wynik(Srv::kzGetInfo2, Ev::aeAnswer, Odpowiedz(rec.info2.ToWireBytes()));
    // The order matters: the record's own event comes before the connection it completes.
    EXPECT_EQ(a.zdarzenia, (std::vector<Zd>{Zd::zsGetInfo2, Zd::zsUrzConn}));
    EXPECT_EQ(a.changes, Srv::TUrzStsSet(Srv::spUrzConn));
    EXPECT_TRUE(a.queries.empty());
    EXPECT_TRUE(R().Info2OK);
    EXPECT_FALSE(R().stsError);
    EXPECT_FALSE(R().stsReset);

    // Counts 1 to 4, all below the limit, so the identity is still valid after the loop.
    for (int i = 1; i <= 4; ++i) {
        a = Wynik(Srv::kzKeepAlive, Ev::aeTimeOut, None());
        EXPECT_TRUE(a.zdarzenia.empty()) << i;
    }
    EXPECT_TRUE(R().InfoOK) << "still present";
    // Both flags are false after the status 0 answers. They are set by hand so the checks below
    // can show that the loss clears them.
    table.Z(kA, [](TStatusUrzadzenia& r) { r.stsError = r.stsReset = true; });
    a = Wynik(Srv::kzKeepAlive, Ev::aeTimeOut, None());
    EXPECT_EQ(a.zdarzenia, std::vector<Zd>{Zd::zsUrzLost});
    EXPECT_EQ(a.changes, Srv::TUrzStsSet(Srv::spUrzLost));
    EXPECT_FALSE(R().InfoOK);
    EXPECT_FALSE(R().Info2OK);
    EXPECT_FALSE(R().stsError) << "an absent device shows no flags";
    EXPECT_FALSE(R().stsReset);
    // The sixth bad result: the loss belongs to the step from present to absent and must not be
    // reported for an address already absent.
    a = Wynik(Srv::kzKeepAlive, Ev::aeTimeOut, None());
    EXPECT_TRUE(a.zdarzenia.empty()) << "lost once";
    EXPECT_TRUE(a.queries.empty()) << "an absent device is left to the polling thread";
}

TEST_F(StatusTableTest, ProgramIdentityCascade)
{
    // One result fed in and what must follow from it. An empty next means that nothing more is
    // asked, as after the last record of a chain.
    struct Step
    {
        int32_t code;
        Ev ev;
        std::shared_ptr<const TPaczka> answer;
        TQuery next; // asked at once after this result
        std::vector<TUrzNotifyType> notify;
    };
    using N = TUrzNotifyType;
    const TQuery prog = Zap(Srv::kzProgInfo, &protocol::PodajPaczke_GetProgInfo);
    const TQuery dev = Zap(Srv::kzDevInfo, &protocol::PodajPaczke_GetDevInfo);
    const TQuery user = Zap(Srv::kzUserData, &protocol::PodajPaczke_GetUserData);
    const TQuery my = Zap(Srv::kzMyData, &protocol::PodajPaczke_GetAdrISmyData);
    const TQuery btldr = Zap(Srv::kzBtldrInfo, &protocol::PodajPaczke_GetBtldrInfo);
    struct Case
    {
        const char* name;
        std::vector<Step> kroki;
        uint16_t api;
        bool btldrAsked;
    };
    // The third row refuses the optional records. Program information is answered there too,
    // because refusing that one does not count as read but puts the query off. Refused user data
    // gives no notification, while refused DevInfo and MyData do.
    const Case cases[] = {
        {"API 2: every record, the bootloader's last",
         {{Srv::kzAPIInfo, Ev::aeAnswer, ApiInfo(2), prog, {}},
          {Srv::kzProgInfo, Ev::aeAnswer, Odpowiedz(rec.prog.ToBytes()), dev, {}},
          {Srv::kzDevInfo, Ev::aeAnswer, Odpowiedz(rec.dev.ToBytes()), user, {N::ntDevInfoChange}},
          {Srv::kzUserData, Ev::aeAnswer, Odpowiedz(rec.user.ToBytes()), my, {N::ntUserDataChange}},
          {Srv::kzMyData, Ev::aeAnswer, Odpowiedz(rec.my.ToBytes()), btldr, {N::ntMyDataChange}},
          {Srv::kzBtldrInfo,
           Ev::aeAnswer,
           Odpowiedz(rec.btldr.ToBytes()),
           {},
           {N::ntBtldrInfoChange}}},
         2,
         true},
        {"API 1: no bootloader to ask about",
         {{Srv::kzAPIInfo, Ev::aeAnswer, ApiInfo(1), prog, {}},
          {Srv::kzProgInfo, Ev::aeAnswer, Odpowiedz(rec.prog.ToBytes()), dev, {}},
          {Srv::kzDevInfo, Ev::aeAnswer, Odpowiedz(rec.dev.ToBytes()), user, {N::ntDevInfoChange}},
          {Srv::kzUserData, Ev::aeAnswer, Odpowiedz(rec.user.ToBytes()), my, {N::ntUserDataChange}},
          {Srv::kzMyData, Ev::aeAnswer, Odpowiedz(rec.my.ToBytes()), {}, {N::ntMyDataChange}}},
         1,
         false},
        {"unknown optional records count as read and empty",
         {{Srv::kzAPIInfo, Ev::aeNieZnam, NieZnam(), prog, {}},
          {Srv::kzProgInfo, Ev::aeAnswer, Odpowiedz(rec.prog.ToBytes()), dev, {}},
          {Srv::kzDevInfo, Ev::aeNieZnam, NieZnam(), user, {N::ntDevInfoChange}},
          {Srv::kzUserData, Ev::aeNieZnam, NieZnam(), my, {}},
          {Srv::kzMyData, Ev::aeNieZnam, NieZnam(), {}, {N::ntMyDataChange}}},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset must come first so each row starts without any identity; the flag set next is
        // what makes the API information the first query.
        table.Zeruj(kA, true);
        ProgID();
        EXPECT_EQ(table.NextQuery(kA, now),
                  Zap(Srv::kzAPIInfo, &protocol::PodajPaczke_GetAPIInfo));
        StatusActions a;
        for (size_t i = 0; i < c.kroki.size(); ++i) {
            const Step& k = c.kroki[i];
            SCOPED_TRACE(i);
            a = Wynik(k.code, k.ev, k.answer);
            EXPECT_EQ(Nazwy(a.queries),
                      Nazwy(k.next ? std::vector<TQuery>{k.next} : std::vector<TQuery>{}));
            EXPECT_EQ(a.powiadomienia, k.notify);
            EXPECT_FALSE(a.wakePolling);
            // Up to the last step no status change may be reported, even though the device has
            // been answering since the first one.
            if (i + 1 < c.kroki.size()) {
                EXPECT_FALSE(a.changes);
            }
        }
        // a still holds the result of the last step here, which is the one that completes the
        // identity.
        EXPECT_EQ(a.changes, Srv::TUrzStsSet(Srv::spUrzConn)) << "the last record connects";
        const TStatusUrzadzenia r = R();
        EXPECT_TRUE(r.IdentyfikacjaPelna());
        EXPECT_EQ(r.APIInfo.Wersja, c.api);
        EXPECT_EQ(r.ProgInfo, rec.prog);
        // True in the rows where the bootloader was not asked as well: with API below 2 its record
        // counts as read and stays empty, otherwise the identity could not become complete.
        EXPECT_EQ(r.BtldrInfoOK, true);
        EXPECT_EQ(r.BtldrInfo, c.btldrAsked ? rec.btldr : protocol::TAdrISRec_ProgInfo{});
        // Step 2 is the DevInfo result. In each row the user data and MyData steps go the same
        // way, so this one event tells whether all three records were delivered or must be empty.
        const bool known = c.kroki[2].ev == Ev::aeAnswer;
        EXPECT_EQ(r.DevInfo, known ? rec.dev : protocol::TAdrISRec_DevInfo{});
        EXPECT_EQ(r.UserData.Serial, known ? 1001u : 0u);
        EXPECT_EQ(r.MyData.Serial, known ? 2002u : 0u);
        EXPECT_FALSE(table.NextQuery(kA, now)) << "nothing left to ask";
    }
}

TEST_F(StatusTableTest, ErrorFlagIsReportedWhenItAppearsAndClearedByTheMaster)
{
    ASSERT_NO_FATAL_FAILURE(Zidentyfikowany());
    const TQuery clrError = Zap(Srv::kzClrFlag, &protocol::PodajPaczke_ClrError);

    // The flag goes from clear to set, and only this change gives the event, the status change and
    // an immediate ClrError. The try is noted at the same time, which starts the wait for the next
    // one.
    StatusActions a = Wynik(Srv::kzKeepAlive, Ev::aeAnswer, Odpowiedz(protocol::kStsError));
    EXPECT_EQ(a.zdarzenia, std::vector<Zd>{Zd::zsError});
    EXPECT_EQ(a.changes, Srv::TUrzStsSet(Srv::spUrzStsError));
    EXPECT_EQ(a.queries, std::vector<TQuery>{clrError});
    EXPECT_EQ(R().FCzasLastError, now);
    EXPECT_EQ(R().FCzasLastTryClrError, now);
    const TTimePoint first = now;

    // Still set: no second report, and the polling thread's pace decides the next ClrError.
    now += 1s;
    // A client's error answer carries the device's status too, so the flag is seen again while
    // already set.
    a = Wynik(kKlient, Ev::aeError,
              Odpowiedz(protocol::kStsError | protocol::kStsRefusal, std::array<uint8_t, 1>{3}));
    EXPECT_TRUE(a.zdarzenia.empty());
    EXPECT_TRUE(a.queries.empty());
    EXPECT_FALSE(a.changes);
    TTimePoint last{};
    // Only 1 s of the 5 s has passed since the first try, so no new one is allowed; last returns
    // the time of that earlier try.
    EXPECT_FALSE(table.ProbaClrError(kA, now, 5000ms, last));
    EXPECT_EQ(last, first);
    // The wait ends exactly at 5000 ms. Saying yes also records the new try, so two callers cannot
    // both be told to send; the call 1 ms later is refused.
    EXPECT_TRUE(table.ProbaClrError(kA, first + 5000ms, 5000ms, last));
    EXPECT_EQ(last, first + 5000ms);
    EXPECT_FALSE(table.ProbaClrError(kA, first + 5001ms, 5000ms, last)) << "taken in the same step";

    // Gone, then back with the master told not to clear it.
    Wynik(Srv::kzKeepAlive, Ev::aeAnswer, Odpowiedz(0));
    EXPECT_FALSE(R().stsError);
    // Only the reset flag is left for the master to clear. The error is still reported and its
    // time noted, but no ClrError is asked and the time of the last try stays as it was.
    u.AutoKasowanieZn = TStatusUrzZnSet(znReset);
    now += 1s;
    a = Wynik(Srv::kzKeepAlive, Ev::aeAnswer, Odpowiedz(protocol::kStsError));
    EXPECT_EQ(a.zdarzenia, std::vector<Zd>{Zd::zsError});
    EXPECT_TRUE(a.queries.empty());
    EXPECT_EQ(R().FCzasLastError, now);
    EXPECT_EQ(R().FCzasLastTryClrError, first + 5000ms);
}

TEST_F(StatusTableTest,
       ResetFlagIsReportedOnceClearedAfterEveryEvaluatedAnswerAndTheIdentityReadAgain)
{
    ASSERT_NO_FATAL_FAILURE(Zidentyfikowany());
    const TQuery clrReset = Zap(Srv::kzClrFlag, &protocol::PodajPaczke_ClrReset);

    // A reset makes the stored identity invalid because the device may have changed, but it has
    // just answered, so it stays present and no loss is reported.
    StatusActions a = Wynik(Srv::kzKeepAlive, Ev::aeAnswer, Odpowiedz(protocol::kStsReset));
    EXPECT_EQ(a.zdarzenia, std::vector<Zd>{Zd::zsReset});
    EXPECT_EQ(a.changes, Srv::TUrzStsSet(Srv::spUrzStsReset)) << "no loss";
    EXPECT_EQ(a.queries, std::vector<TQuery>{clrReset});
    EXPECT_EQ(R().FCzasLastReset, now);
    EXPECT_FALSE(R().InfoOK);
    EXPECT_FALSE(R().Info2OK);
    EXPECT_TRUE(Jest());

    // While the identity is read again the flags are not evaluated (only known devices).
    a = Wynik(Srv::kzKeepAlive, Ev::aeAnswer, Odpowiedz(protocol::kStsReset));
    EXPECT_EQ(Nazwy(a.queries), Nazwy({Zap(Srv::kzGetInfo, &protocol::PodajPaczkeRec_GetInfo)}));
    EXPECT_TRUE(a.zdarzenia.empty());
    a = Wynik(Srv::kzGetInfo, Ev::aeAnswer, Odpowiedz(protocol::kStsReset, rec.info.ToWireBytes()));
    EXPECT_EQ(Nazwy(a.queries),
              Nazwy({Zap(Srv::kzGetInfo2, &protocol::PodajPaczkeRec_GetInfo2)}));

    // The answer that completes it: connected again, the flag cleared again, not reported.
    a = Wynik(Srv::kzGetInfo2, Ev::aeAnswer,
              Odpowiedz(protocol::kStsReset, rec.info2.ToWireBytes()));
    EXPECT_EQ(a.zdarzenia, (std::vector<Zd>{Zd::zsGetInfo2, Zd::zsUrzConn}));
    EXPECT_EQ(a.queries, std::vector<TQuery>{clrReset});
    // Unlike ClrError, which waits for its period, ClrReset follows each answer of a known device
    // that shows the flag, a client's included.
    a = Wynik(kKlient, Ev::aeAnswer, Odpowiedz(protocol::kStsReset));
    EXPECT_EQ(a.queries, std::vector<TQuery>{clrReset}) << "after every answer showing it";
    EXPECT_TRUE(a.zdarzenia.empty());

    // With only the error flag left to the master, the reset flag is no longer cleared.
    u.AutoKasowanieZn = TStatusUrzZnSet(znError);
    a = Wynik(kKlient, Ev::aeAnswer, Odpowiedz(protocol::kStsReset));
    EXPECT_TRUE(a.queries.empty());
}

// An own identity query's result, from a device present (one answer before) or never seen.
TEST_F(StatusTableTest, NextIdentityQueryIsAskedAtOnceOrPutOffByWhatTheResultSays)
{
    // atOnce is the query the result itself asks for; putOff means the next one has to wait. Both
    // empty is a third outcome: nothing now, but the query is due for the polling thread.
    struct Case
    {
        const char* name;
        bool present;
        bool progId;
        Ev ev;
        std::shared_ptr<const TPaczka> answer;
        TQuery atOnce;
        bool putOff;
    };
    const TQuery info = Zap(Srv::kzGetInfo, &protocol::PodajPaczkeRec_GetInfo);
    const Case cases[] = {
        {"the record: the next one at once", true, false, Ev::aeAnswer,
         Odpowiedz(rec.info.ToWireBytes()),
         Zap(Srv::kzGetInfo2, &protocol::PodajPaczkeRec_GetInfo2), false},
        {"unknown command to the identity block", true, false, Ev::aeNieZnam, NieZnam(), {}, true},
        {"unknown command to the program information",
         true,
         true,
         Ev::aeNieZnam,
         NieZnam(),
         {},
         true},
        {"an answer that does not decode",
         true,
         false,
         Ev::aeAnswer,
         Odpowiedz(std::array<uint8_t, 3>{1, 2, 3}),
         {},
         true},
        {"an error answer",
         true,
         false,
         Ev::aeError,
         Odpowiedz(protocol::kStsRefusal, std::array<uint8_t, 1>{3}),
         {},
         true},
        {"a time-out of a present device: asked again at once", true, false, Ev::aeTimeOut, None(),
         info, false},
        {"a time-out of an unknown device: left to the polling thread",
         false,
         false,
         Ev::aeTimeOut,
         None(),
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table.Zeruj(kA, true);
        // Written for true and for false, since the reset keeps the value of the case before.
        table.Z(kA, [&](TStatusUrzadzenia& r) { r.FPytajOProgID = c.progId; }); // kept by Zeruj
        // Program information is due only after the API information has been read. That answer
        // also makes the device present.
        if (c.progId) {
            Wynik(Srv::kzAPIInfo, Ev::aeAnswer, ApiInfo(2));
        }
        if (c.present)
            Wynik(Srv::kzKeepAlive, Ev::aeAnswer, Odpowiedz(0));
        const int32_t code = c.progId ? Srv::kzProgInfo : Srv::kzGetInfo;
        const StatusActions a = Wynik(code, c.ev, c.answer);
        EXPECT_EQ(Nazwy(a.queries),
                  Nazwy(c.atOnce ? std::vector<TQuery>{c.atOnce} : std::vector<TQuery>{}));
        // The polling thread is woken exactly in the cases that put a query off.
        EXPECT_EQ(a.wakePolling, c.putOff);
        TTimePoint odlozone{};
        // NextQuery returns an empty query while the wait runs and writes its end to odlozone.
        // When a query is due, odlozone is left at TTimePoint{}.
        const TQuery later = table.NextQuery(kA, now, &odlozone);
        if (c.putOff) {
            EXPECT_FALSE(later);
            EXPECT_EQ(odlozone, now + u.CoIleGetID_Lost);
        } else {
            EXPECT_TRUE(later);
            EXPECT_EQ(odlozone, TTimePoint{});
        }
    }
}

TEST_F(StatusTableTest, PutOffIdentityQueryComesBackAfterItsTimeOrAtCheckAll)
{
    // Marks the address as watched, which is what check-all looks at further down.
    table.Z(kA, [](TStatusUrzadzenia& r) { r.FPytajCzyJest = true; });
    const TQuery info = Zap(Srv::kzGetInfo, &protocol::PodajPaczkeRec_GetInfo);
    Wynik(Srv::kzGetInfo, Ev::aeNieZnam, NieZnam());
    const TTimePoint at = now;
    TTimePoint odlozone{};
    // The wait is 2000 ms from the refusal and its end is included: nothing at 1999 ms, the query
    // at 2000 ms.
    EXPECT_FALSE(table.NextQuery(kA, at + 1999ms, &odlozone));
    EXPECT_EQ(odlozone, at + 2000ms);
    EXPECT_EQ(table.NextQuery(kA, at + 2000ms), info);

    // Asked again and refused again: put off again from the new result.
    now = at + 2000ms;
    const StatusActions a = Wynik(Srv::kzGetInfo, Ev::aeNieZnam, NieZnam());
    EXPECT_TRUE(a.queries.empty());
    EXPECT_FALSE(table.NextQuery(kA, now + 1s));

    // Check-all asks a watched address at once; an unwatched one keeps its wait.
    table.DoPrzegladu(kA, u.IleMaxZlychOdp, false);
    EXPECT_FALSE(table.NextQuery(kA, now + 1s)) << "not without check-all";
    // Ends the wait, so the query is due 1 s after the refusal instead of 2 s. The device counts
    // as present because a refusal is an answer, but its identity is not complete.
    const TStatusTable::Przeglad p = table.DoPrzegladu(kA, u.IleMaxZlychOdp, true);
    EXPECT_TRUE(p.watched);
    EXPECT_TRUE(p.present);
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(table.NextQuery(kA, now + 1s), info);

    // A period of 0 still keeps the polling thread's pace.
    u.CoIleGetID_Lost = 0ms;
    Wynik(Srv::kzGetInfo, Ev::aeNieZnam, NieZnam());
    EXPECT_FALSE(table.NextQuery(kA, now + 9ms));
    EXPECT_TRUE(table.NextQuery(kA, now + kNajkrotszyCykl));

    // The record at last: the identity moves on at once and nothing is put off.
    Wynik(Srv::kzGetInfo, Ev::aeAnswer, Odpowiedz(rec.info.ToWireBytes()));
    EXPECT_EQ(table.NextQuery(kA, now),
              Zap(Srv::kzGetInfo2, &protocol::PodajPaczkeRec_GetInfo2));

    // The period was 0 above; with that, the query would be due after 1 s in any case and the last
    // check would prove nothing.
    u.CoIleGetID_Lost = 2000ms;
    table.Z(kA, [](TStatusUrzadzenia& r) { r.FPytajCzyJest = false; });
    Wynik(Srv::kzGetInfo2, Ev::aeNieZnam, NieZnam());
    table.DoPrzegladu(kA, u.IleMaxZlychOdp, true);
    EXPECT_FALSE(table.NextQuery(kA, now + 1s)) << "check-all leaves unwatched addresses";
}

TEST_F(StatusTableTest, ClientResultsConnectAnUnidentifiedDeviceOnlyWithoutTheKnownDevicesRule)
{
    // With the rule on, a client's answer makes the device present but is not evaluated further
    // until the identity is known. With the rule off, the same answer connects it.
    for (const bool tylkoZnane : {true, false}) {
        SCOPED_TRACE(tylkoZnane);
        table.Zeruj(kA, true);
        u.TransTylkoZeZnanymiUrz = tylkoZnane;
        StatusActions a = Wynik(kKlient, Ev::aeAnswer, Odpowiedz(protocol::kStsError));
        EXPECT_TRUE(Jest());
        // No ClrError either, although the answer shows the error flag: it was already set in the
        // reset record and so did not newly appear.
        EXPECT_TRUE(a.queries.empty()) << "a client's result asks nothing";
        if (tylkoZnane) {
            EXPECT_FALSE(a.changes);
            EXPECT_TRUE(a.zdarzenia.empty());
        } else {
            // Connected; the error flag was already set in the fresh record: not reported.
            EXPECT_EQ(a.changes, Srv::TUrzStsSet(Srv::spUrzConn));
            EXPECT_EQ(a.zdarzenia, std::vector<Zd>{Zd::zsUrzConn});
        }
    }
}

TEST_F(StatusTableTest, LooseAndSearchResultsChangeNoStatus)
{
    ASSERT_NO_FATAL_FAILURE(Zidentyfikowany());
    // The last argument marks the packet as loose. Both flags are sent because each would change
    // the record of a known device if the result were evaluated.
    StatusActions a =
        Wynik(kKlient, Ev::aeAnswer, Odpowiedz(protocol::kStsError | protocol::kStsReset), true);
    EXPECT_TRUE(a.zdarzenia.empty());
    EXPECT_TRUE(a.queries.empty());
    EXPECT_FALSE(a.changes);
    EXPECT_FALSE(R().stsError);
    EXPECT_TRUE(R().InfoOK);

    const auto answer = Odpowiedz(rec.info.ToWireBytes());
    a = Wynik(Srv::kzSearch, Ev::aeAnswer, answer);
    EXPECT_TRUE(a.search);
    EXPECT_EQ(a.searchNumber, 77);
    // The very packet that was passed in, not a copy, so the caller has to keep it alive while it
    // uses the actions.
    EXPECT_EQ(a.reply, answer.get());
    EXPECT_TRUE(a.zdarzenia.empty());
}

TEST_F(StatusTableTest, ResetRecordForgetsTheDeviceButKeepsTheMastersOwnNotes)
{
    ASSERT_NO_FATAL_FAILURE(Zidentyfikowany());
    Wynik(Srv::kzKeepAlive, Ev::aeAnswer, Odpowiedz(protocol::kStsError)); // a ClrError tried now
    ProgID();
    table.Z(kA, [](TStatusUrzadzenia& r) { r.FPytajCzyJest = true; });
    // Two transmissions are needed: the first only gives a starting time, the second stores the
    // 250 ms between them.
    table.NotujTransmisje(kA, now);
    table.NotujTransmisje(kA, now + 250ms);
    EXPECT_EQ(R().FCzasOdPrevTrans, 250);

    table.Zeruj(kA, false);
    TStatusUrzadzenia r = R();
    EXPECT_EQ(r.FIleZlychOdp, 255);
    // Both flags start as set, so flags in the first answer of a new device are not reported as
    // having just appeared.
    EXPECT_TRUE(r.stsError);
    EXPECT_TRUE(r.stsReset);
    EXPECT_FALSE(r.InfoOK);
    EXPECT_EQ(r.Info, protocol::TAdrISRec_Info{});
    EXPECT_EQ(r.FCzasLastTrans, TTimePoint{});
    EXPECT_EQ(r.FCzasLastError, TTimePoint{});
    EXPECT_EQ(r.FCzasOdPrevTrans, 0);
    // Equal to the time of the keep-alive result above, so the pace of ClrError continues across a
    // reset of the record.
    EXPECT_EQ(r.FCzasLastTryClrError, now) << "kept";
    EXPECT_TRUE(r.FPytajOProgID) << "kept";
    EXPECT_TRUE(r.FPytajCzyJest) << "kept without ZOdpytywaniem";
    // Only with true does the reset also end the watching of the address.
    table.Zeruj(kA, true);
    EXPECT_FALSE(R().FPytajCzyJest);
}

} // namespace
} // namespace klv05::busmaster::test
