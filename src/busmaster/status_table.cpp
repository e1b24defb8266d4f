// The master's status table: what each result says about its address and the identity
// cascade.

#include "busmaster/status_table.h"

#include "protocol/builders.h"

#include <algorithm>

namespace klv05::busmaster {

using protocol::TPaczka;
using protocol::TQVAdrISEventSt;
using Srv = TQVAdrISServer;

namespace {

// A device that replies at all proves it is there, so even an error or "not known" reply counts as
// an answer. Only the remaining events push a device towards absent.
bool Answered(TQVAdrISEventSt ev)
{
    return ev == TQVAdrISEventSt::aeAnswer || ev == TQVAdrISEventSt::aeNieZnam ||
           ev == TQVAdrISEventSt::aeError;
}

// The counting rule: an answer of any kind clears the count, an interrupted exchange makes
// the device unknown, anything else counts one more bad result.
void Licz(TStatusUrzadzenia& r, TQVAdrISEventSt ev)
{
    if (Answered(ev))
        r.FIleZlychOdp = 0;
    else if (ev == TQVAdrISEventSt::aePrzerwano)
        r.FIleZlychOdp = 255;
    else if (r.FIleZlychOdp != 255)
        ++r.FIleZlychOdp; // at most 254 here: 255 is only ever set, not reached
}

void ClearIdentityFlags(TStatusUrzadzenia& r)
{
    r.InfoOK = r.Info2OK = r.ProgInfoOK = r.DevInfoOK = false;
    r.UserDataOK = r.APIInfoOK = r.MyDataOK = r.BtldrInfoOK = false;
}

} // namespace

// Which records make an identity complete depends on FPytajOProgID: six flags with it, two
// without. The flags of the other set are ignored, so switching it changes the verdict without any
// new answer.
bool TStatusUrzadzenia::IdentyfikacjaPelna() const
{
    if (FPytajOProgID)
        return APIInfoOK && ProgInfoOK && DevInfoOK && UserDataOK && MyDataOK && BtldrInfoOK;
    return InfoOK && Info2OK;
}

TStatusTable::TStatusTable()
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int a = 0; a < 256; ++a)
        Zeruj(static_cast<uint8_t>(a), true);
}

void TStatusTable::Zeruj(uint8_t A, bool ZOdpytywaniem)
{
    std::lock_guard guard(FLock);
    TStatusUrzadzenia& r = FStatusy[A];
    TStatusUrzadzenia fresh;
    // Kept over the reset so that a cleared record does not make the next automatic ClrError due
    // ahead of its period.
    fresh.FCzasLastTryClrError = r.FCzasLastTryClrError;
    fresh.FPytajOProgID = r.FPytajOProgID;
    fresh.FPytajCzyJest = ZOdpytywaniem ? false : r.FPytajCzyJest;
    r = fresh;
    // Drops any put-off as well, so the first identity query of the fresh record need not wait.
    FQueryPutOffUntil[A] = TTimePoint{};
}

TStatusUrzadzenia TStatusTable::Podaj(uint8_t A) const
{
    std::lock_guard guard(FLock);
    return FStatusy[A];
}

bool TStatusTable::Jest(uint8_t A, uint8_t IleMaxZlychOdp) const
{
    std::lock_guard guard(FLock);
    // With a limit of 5, counts 0 to 4 are present and 5 is not. The 255 of an interrupted
    // exchange fails every limit a uint8_t can hold.
    return FStatusy[A].FIleZlychOdp < IleMaxZlychOdp;
}

bool TStatusTable::OK(uint8_t A, uint8_t IleMaxZlychOdp) const
{
    // Both halves are read under one lock and so describe the same moment. Calling Jest here would
    // lock FLock a second time in the same thread.
    std::lock_guard guard(FLock);
    const TStatusUrzadzenia& r = FStatusy[A];
    return r.FIleZlychOdp < IleMaxZlychOdp && r.IdentyfikacjaPelna();
}

void TStatusTable::NotujTransmisje(uint8_t A, TTimePoint now)
{
    std::lock_guard guard(FLock);
    TStatusUrzadzenia& r = FStatusy[A];
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - r.FCzasLastTrans).count();
    // The gap is capped before narrowing: INT32_MAX milliseconds is about 24.8 days, and a longer
    // silence would not fit the field.
    r.FCzasOdPrevTrans = static_cast<int32_t>(std::min<int64_t>(since, INT32_MAX));
    r.FCzasLastTrans = now;
}

TStatusTable::Przeglad TStatusTable::DoPrzegladu(uint8_t A, uint8_t IleMaxZlychOdp, bool checkAll)
{
    std::lock_guard guard(FLock);
    const TStatusUrzadzenia& R = FStatusy[A];
    Przeglad p;
    p.watched = R.FPytajCzyJest;
    p.present = R.FIleZlychOdp < IleMaxZlychOdp;
    p.stsError = R.stsError;
    p.progId = R.FPytajOProgID;
    p.complete = R.IdentyfikacjaPelna();
    p.lastTrans = R.FCzasLastTrans;
    if (p.watched && checkAll)
        FQueryPutOffUntil[A] = TTimePoint{};
    return p;
}

bool TStatusTable::ProbaClrError(uint8_t A, TTimePoint now, std::chrono::milliseconds period,
                                 TTimePoint& last)
{
    std::lock_guard guard(FLock);
    TTimePoint& tried = FStatusy[A].FCzasLastTryClrError;
    const bool due = now - tried >= period;
    if (due)
        tried = now;
    // Read after the update: when an attempt is due, the caller gets now, otherwise the earlier
    // attempt from which it can work out the next one.
    last = tried;
    return due;
}

TQuery TStatusTable::NextQuery(uint8_t A, TTimePoint now, TTimePoint* odlozone)
{
    std::lock_guard guard(FLock);
    const TTimePoint nieWczesniej = FQueryPutOffUntil[A];
    // At exactly the put-off time the query is due. An empty result means either put off or
    // nothing missing; odlozone is written only in the first case, so the caller must preset it to
    // tell them apart.
    if (now < nieWczesniej) {
        if (odlozone)
            *odlozone = nieWczesniej;
        return {};
    }
    return NextQueryLocked(A);
}

// ---- One result ---------------------------------------------------------------------------

void TStatusTable::ProcessResult(const TPaczkaDoWyslania& P, TQVAdrISEventSt Event,
                                  const TPaczka& DaneIn, const Settings& u, TTimePoint now,
                                  StatusActions& actions)
{
    const uint8_t A = P.DaneOut.Adres;
    actions.result = Event;
    // Only a pointer is kept, so DaneIn must outlive the use of actions.
    actions.reply = &DaneIn;
    std::lock_guard guard(FLock);
    TStatusUrzadzenia& R = FStatusy[A];
    // These lambdas read the live record, so the same call gives different answers before and
    // after Licz, Dekoduj and the flag clearing below. The order of the steps matters for that
    // reason.
    auto present = [&] { return R.FIleZlychOdp < u.IleMaxZlychOdp; };
    auto ok = [&] { return present() && R.IdentyfikacjaPelna(); };

    bool prev = ok();
    Licz(R, Event);
    // Equal values mean nothing to report, which is what stays for a client's result from an
    // unidentified device when only known devices may be used.
    bool newValue = prev;
    if (P.ID == -1) {
        newValue = present();
        // An aeError reply is not decoded, so its record stays unread and the put-off below
        // applies to it.
        if (Event == TQVAdrISEventSt::aeAnswer || Event == TQVAdrISEventSt::aeNieZnam)
            Dekoduj(R, P.Data, Event, DaneIn, actions);
        // The next identity record: asked at once after an answer, and after a failure
        // only while the device still counts as present (the polling thread asks an
        // absent one every CoIleGetID_Lost ms). An answer that left the record asked for
        // unread puts its next query off as long: the polling thread asks it then.
        const TQuery next = NextQueryLocked(A);
        TTimePoint& odlozone = FQueryPutOffUntil[A];
        const bool identityQuery =
            P.Data == Srv::kzGetInfo || P.Data == Srv::kzGetInfo2 || P.Data >= Srv::kzProgInfo;
        if (identityQuery && Answered(Event)) {
            // The cascade still wants the record just asked for, so the answer did not bring it.
            // With CoIleGetID_Lost at 2000 the next try waits 2 s; with 0 it still waits 10 ms,
            // which keeps a stubborn device from being asked in an endless tight loop.
            if (next && next.code == P.Data) {
                odlozone = now + std::max<TTimePoint::duration>(u.CoIleGetID_Lost, kNajkrotszyCykl);
                actions.wakePolling = true;
            } else {
                odlozone = TTimePoint{}; // the identity moved on
            }
        }
        // odlozone refers to the value just updated, so a record put off above is not queued here.
        // An answer to some other query, such as a flag clearing, cannot cut a running put-off
        // short either.
        if (next && (Answered(Event) || present()) && now >= odlozone)
            actions.queries.push_back(next);
        if (P.Data == Srv::kzSearch) {
            actions.search = true;
            actions.searchNumber = P.Data2;
        }
    } else if (!P.LuznaPaczka) {
        // A client's result counts once (see the master's header).
        if (prev)
            newValue = ok();
        else if (!u.TransTylkoZeZnanymiUrz)
            newValue = present();
    }
    // A loose packet has already moved the bad-result count, but it raises no connection event and
    // leaves the status bits alone.
    if (P.LuznaPaczka)
        return;
    // Must come before the identity flags are cleared below: a known device whose count goes from
    // 4 to 5 still has its full identity here, so prev stays true and the loss is reported. In the
    // other direction, the answer that completes the identity finds prev false and newValue true,
    // which reports the connection once.
    if (u.TransTylkoZeZnanymiUrz && !R.IdentyfikacjaPelna()) {
        prev = false;
        newValue = false;
    }
    if (!present()) {
        ClearIdentityFlags(R);
        R.stsError = false;
        R.stsReset = false;
    }
    if (newValue != prev) {
        if (newValue) {
            actions.zdarzenia.push_back(TZdarzenieSts::zsUrzConn);
            actions.changes |= Srv::spUrzConn;
        } else {
            actions.zdarzenia.push_back(TZdarzenieSts::zsUrzLost);
            actions.changes |= Srv::spUrzLost;
        }
    }
    if (Answered(Event) && newValue) {
        const bool e = DaneIn.Sts_Error();
        // Only a change counts. The first answer with the bit set raises the event and queues one
        // clearing; further answers with it still set do nothing here, and repeats are paced
        // through ProbaClrError.
        if (e != R.stsError) {
            R.stsError = e;
            if (e) {
                actions.zdarzenia.push_back(TZdarzenieSts::zsError);
                actions.changes |= Srv::spUrzStsError;
                R.FCzasLastError = now;
                if (u.AutoKasowanieZn.testFlag(znError)) {
                    // Noted here so that ProbaClrError counts its period from this attempt.
                    R.FCzasLastTryClrError = now;
                    actions.queries.push_back({Srv::kzClrFlag, &protocol::PodajPaczke_ClrError});
                }
            }
        }
        const bool r = DaneIn.Sts_Reset();
        if (r != R.stsReset) {
            R.stsReset = r;
            if (r) {
                actions.zdarzenia.push_back(TZdarzenieSts::zsReset);
                actions.changes |= Srv::spUrzStsReset;
                R.FCzasLastReset = now;
                // The next query was chosen before this point, so the rereading starts with a
                // later result or NextQuery call.
                ClearIdentityFlags(R); // the device's records are read again
            }
        }
        // Unlike the error bit, this is queued for each such answer that still carries the bit,
        // not just for the first.
        if (r && u.AutoKasowanieZn.testFlag(znReset))
            actions.queries.push_back({Srv::kzClrFlag, &protocol::PodajPaczke_ClrReset});
    }
}

void TStatusTable::Dekoduj(TStatusUrzadzenia& R, int32_t code, TQVAdrISEventSt Event,
                           const TPaczka& DaneIn, StatusActions& actions)
{
    const bool answer = Event == TQVAdrISEventSt::aeAnswer;
    // Records a device does not know count as read and empty.
    switch (code) {
    // Here, as for kzGetInfo2 and kzProgInfo, the decoder alone decides, even after aeNieZnam. If
    // it refuses, the flag stays false and the cascade asks for the record again.
    case Srv::kzGetInfo:
        R.InfoOK = DaneIn.DekodujRec_Info(R.Info);
        if (R.InfoOK)
            actions.zdarzenia.push_back(TZdarzenieSts::zsGetInfo);
        break;
    case Srv::kzGetInfo2:
        R.Info2OK = DaneIn.DekodujRec_Info2(R.Info2, 0);
        if (R.Info2OK)
            actions.zdarzenia.push_back(TZdarzenieSts::zsGetInfo2);
        break;
    case Srv::kzProgInfo:
        R.ProgInfoOK = DaneIn.DekodujRec_ProgInfo(R.ProgInfo);
        break;
    case Srv::kzUserData:
        if (answer) {
            R.UserDataOK = DaneIn.DekodujRec_UserData(R.UserData);
            if (R.UserDataOK)
                actions.powiadomienia.push_back(TUrzNotifyType::ntUserDataChange);
        } else {
            R.UserData.Clear();
            // Marking the emptied record as read lets the cascade move on; otherwise it would ask
            // for the same record forever.
            R.UserDataOK = true;
        }
        break;
    case Srv::kzDevInfo:
        if (answer) {
            R.DevInfoOK = DaneIn.DekodujRec_DevInfo(R.DevInfo);
        } else {
            R.DevInfo.Clear();
            R.DevInfoOK = true;
        }
        // Also reported when the device does not know the record and it was just emptied, unlike
        // the user data above.
        if (R.DevInfoOK)
            actions.powiadomienia.push_back(TUrzNotifyType::ntDevInfoChange);
        break;
    case Srv::kzAPIInfo:
        if (answer) {
            R.APIInfoOK = DaneIn.DekodujRec_APIInfo(R.APIInfo);
        } else {
            R.APIInfo.Clear();
            R.APIInfoOK = true;
        }
        break;
    case Srv::kzMyData:
        if (answer) {
            R.MyDataOK = DaneIn.DekodujRec_myData(R.MyData);
        } else {
            R.MyData.Clear();
            R.MyDataOK = true;
        }
        if (R.MyDataOK)
            actions.powiadomienia.push_back(TUrzNotifyType::ntMyDataChange);
        break;
    case Srv::kzBtldrInfo:
        if (answer) {
            R.BtldrInfoOK = DaneIn.DekodujRec_ProgInfo(R.BtldrInfo);
            if (R.BtldrInfoOK)
                actions.powiadomienia.push_back(TUrzNotifyType::ntBtldrInfoChange);
        } else {
            R.BtldrInfo.Clear();
            R.BtldrInfoOK = true;
        }
        break;
    default:
        break; // flag clearing, keep-alive and search decode nothing here
    }
}

// The caller holds FLock. The first unread record in this fixed order wins, and API info leads
// because the bootloader step reads its Wersja.
TQuery TStatusTable::NextQueryLocked(uint8_t A)
{
    TStatusUrzadzenia& R = FStatusy[A];
    if (R.FPytajOProgID) {
        if (!R.APIInfoOK)
            return {Srv::kzAPIInfo, &protocol::PodajPaczke_GetAPIInfo};
        if (!R.ProgInfoOK)
            return {Srv::kzProgInfo, &protocol::PodajPaczke_GetProgInfo};
        if (!R.DevInfoOK)
            return {Srv::kzDevInfo, &protocol::PodajPaczke_GetDevInfo};
        if (!R.UserDataOK)
            return {Srv::kzUserData, &protocol::PodajPaczke_GetUserData};
        if (!R.MyDataOK)
            return {Srv::kzMyData, &protocol::PodajPaczke_GetAdrISmyData};
        if (!R.BtldrInfoOK) {
            // Only devices of API version 2 and later have a bootloader to ask about.
            if (R.APIInfo.Wersja > 1)
                return {Srv::kzBtldrInfo, &protocol::PodajPaczke_GetBtldrInfo};
            // With Wersja 1, the answer that fills the last other record also completes the
            // identity here, without a further exchange. ProcessResult sees that in the same pass
            // and can report the connection at once.
            R.BtldrInfo.Clear();
            R.BtldrInfoOK = true;
        }
        return {};
    }
    if (!R.InfoOK)
        return {Srv::kzGetInfo, &protocol::PodajPaczkeRec_GetInfo};
    if (!R.Info2OK)
        return {Srv::kzGetInfo2, &protocol::PodajPaczkeRec_GetInfo2};
    return {};
}

} // namespace klv05::busmaster
