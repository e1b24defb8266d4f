/*
 * Finds out whether the module's program is sound and builds the LED requests and configuration
 * data for it. While FProgOKJest is false, each AutoTransKrok sends the question marked
 * kDataProgOK; AdrISEvent recognises the outcome by that mark and stores the verdict, which stops
 * the asking. Connecting, losing or resetting the device invalidates the verdict, so the next step
 * asks again.
 */
#include "ledmodule/klv05_device.h"

#include "firmware/pf_Firmware.h"
#include "protocol/builders.h"

namespace klv05::ledmodule {

using protocol::TPaczka;
using protocol::TQVAdrISEventSt;

TQVZentUrz_01_047_02_KLV05::TQVZentUrz_01_047_02_KLV05(QObject* AOwner) : TQVZentUrz(AOwner)
{
    SetAdres(1);
    Invalidate();
    SetAutoTrans(true);
    SetAutoTransInt(250);
    SetAutoTransSynch(false);
}

TQVZentUrz_01_047_02_KLV05::~TQVZentUrz_01_047_02_KLV05()
{
    // No answer and no tick may reach this class's handlers while it goes.
    Wyrejestruj();
    AutoTransStop();
}

// FProgOK keeps its old value, so it counts only while FProgOKJest is true.
void TQVZentUrz_01_047_02_KLV05::Invalidate()
{
    FProgOKJest = false;
}

void TQVZentUrz_01_047_02_KLV05::AutoTransKrok()
{
    if (FProgOKJest)
        return;
    WyslijPaczkeEx(protocol::PodajPaczke_GetProgOKInfo(Adres()), kDataProgOK, 0, -1, false,
                   busmaster::TCzekajNaWykonanieOnAns::tcAuto, true, false);
}

// The answer's data are not looked at: a sound program answers, a faulty one refuses with
// an error code; anything else leaves the question open for the next tick.
void TQVZentUrz_01_047_02_KLV05::AdrISEvent(busmaster::TQVAdrISServer* Sender, TQVAdrISEventSt Event,
                                            const TPaczka& DaneIn, const busmaster::TPaczkaDoWyslania& AData)
{
    // The base class gets every event first, also those of other requests, which are left out
    // below.
    TQVZentUrz::AdrISEvent(Sender, Event, DaneIn, AData);
    if (AData.Data != kDataProgOK)
        return;
    if (Event == TQVAdrISEventSt::aeAnswer || Event == TQVAdrISEventSt::aeError) {
        FProgOK = Event == TQVAdrISEventSt::aeAnswer;
        FProgOKJest = true;
    } else {
        FProgOKJest = false;
    }
}

// The verdict is dropped whatever IDOK says, since it may belong to a module connected earlier.
void TQVZentUrz_01_047_02_KLV05::UrzPodlaczone(bool IDOK)
{
    TQVZentUrz::UrzPodlaczone(IDOK);
    Invalidate();
}

void TQVZentUrz_01_047_02_KLV05::UrzUtracone()
{
    TQVZentUrz::UrzUtracone();
    Invalidate();
}

void TQVZentUrz_01_047_02_KLV05::UrzReset()
{
    TQVZentUrz::UrzReset();
    Invalidate();
}

bool TQVZentUrz_01_047_02_KLV05::WyslijLED(uint8_t nr, const TLed& led)
{
    const auto bytes = led.ToBytes();
    // The LED number takes index 0 and the bytes of the TLed follow from index 1.
    std::array<uint8_t, 1 + TLed::kSize> data{nr};
    std::copy(bytes.begin(), bytes.end(), data.begin() + 1);
    const auto request = std::make_unique<TPaczka>(protocol::PodajPaczke(Adres(), kLedCommand, data));
    return WyslijPaczkeEx(*request, 0, 0, -1, false, busmaster::TCzekajNaWykonanieOnAns::tcAuto, true, false);
}

QByteArray TQVZentUrz_01_047_02_KLV05::RecordForModule(const TSimple_Konfig& konfig)
{
    // Only the copy gets the module's ID; the caller's konfig stays as it is.
    TSimple_Konfig record = konfig;
    record.ID = TSimple_Konfig::kIDModule;
    const auto bytes = record.ToBytes();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

void TQVZentUrz_01_047_02_KLV05::BuildConfigPackage(firmware::Tpf_Firmware& fw,
                                                          std::span<const uint8_t> record,
                                                          const protocol::TAdrISRec_ProgInfo& info)
{
    fw.Clear();
    fw.LoadInfo.UpdateType = firmware::utNorm;
    // The identifiers and hardware versions are those of the info passed in, so the package names
    // the module it is meant for.
    fw.ProgInfo.ID_Odbiorca = info.ID_Odbiorca;
    fw.ProgInfo.ID_Projekt = info.ID_Projekt;
    fw.ProgInfo.ID_Program = info.ID_Program;
    fw.ProgInfo.HW_Wersja_MAIN = info.HW_Wersja_MAIN;
    fw.ProgInfo.HW_Wersja_POM = info.HW_Wersja_POM;
    // The set is filled through this reference with the page size and one block at kConfigAddress;
    // the preparation runs last, on the complete set.
    firmware::TFlashData& set = fw.FlashDatas.Add();
    set.FlashInfo.AddrPocz = kFlashAddrPocz;
    set.FlashInfo.SetPageSize(kFlashPageSize);
    set.Bloki.Add(kConfigAddress, firmware::TListaByte(record.begin(), record.end()));
    fw.PrzygotujDaneDoProgramowania();
}

} // namespace klv05::ledmodule
