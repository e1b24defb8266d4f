#ifndef KLV05_BUSMASTER_QVCUSTOMADRISCLIENT_H
#define KLV05_BUSMASTER_QVCUSTOMADRISCLIENT_H

// TQVCustomAdrISClient: the base of everything that talks to a device through the bus
// master. It registers with the master given in AdrISServer, sends single packets (with
// default or with every option), blocking packets and packet groups, and receives every
// answer through one procedure that sorts answers into groups and calls the overridable
// handlers below.
//
// Threads. Answers arrive on the main thread when AdrEvSynch is on (the default),
// otherwise in the master's delivery threads; the handlers run there. Sends may come from
// any thread. The group list has a lock of its own: AdrISGrupaNextEvent runs while it is
// held, AdrISGrupaKoniec after it was released. Lock order: the group lock before the
// master's lock, never the other way round.
// Events: the three handlers are std::function members, empty at creation, called by the
// default implementations of the virtual operations; set them before sending.
// Blocking. WyslijPaczkeICzekaj blocks until the master ends the exchange. With the
// defaults (tcAuto, the master's CzekajNaWykonanieAns off) it may be called from the main
// thread: the master releases the sender before the answer is delivered.
// Lifetime. The destructor unregisters from the master, which returns once a delivery to
// this client on another thread has ended; answers still on their way are dropped. The
// client keeps a guarded pointer to its master, so destroying the master first is safe.

#include "busmaster/QVAdrISServer.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace klv05::busmaster {

// One packet of a group and its answer.
struct TGrupaPaczka
{
    bool JestOdp = false; // an answer or a result arrived
    TPaczka PaczkaOut;
    TPaczka PaczkaIn;
    TQVAdrISEventSt Event = TQVAdrISEventSt::aeAnswer;
};

// One group (heap-allocated, owned by the client's list while open).
struct TGrupaPaczek
{
    int32_t ID = 0;
    std::vector<TGrupaPaczka> Paczki;
    int32_t FData = 0;
    int32_t FData2 = 0;
    int32_t FCzasSleep = -1;
    bool FPrzerwijPrzyPierwszymBledzie = true;
};

// How WyslijFP sets a packet's LuznaPaczka.
enum class TLuznePaczki : uint8_t { lpBezZmian = 0, lpFalse = 1, lpTrue = 2 };

class TQVCustomAdrISClient;
using TOnAdrISCliEvent = std::function<void(TQVCustomAdrISClient* Sender, TQVAdrISEventSt Event,
                                            const TPaczka& DaneIn, const TPaczka& DaneOut, int32_t Data)>;
using TOnAdrISGrupaCliEvent = std::function<void(TQVCustomAdrISClient* Sender,
                                                 const std::vector<TGrupaPaczka>& Paczki,
                                                 bool WszystkieOK, int32_t Data)>;
using TOnAdrISGrupaNextEvent =
    std::function<void(TQVCustomAdrISClient* Sender, uint8_t Proc, const TPaczka& DaneIn,
                       TQVAdrISEventSt Event, bool& Przerwij, int32_t Data)>;

class TQVCustomAdrISClient : public QObject
{
    Q_OBJECT

public:
    explicit TQVCustomAdrISClient(QObject* AOwner = nullptr);
    ~TQVCustomAdrISClient() override;

    TQVAdrISServer* AdrISServer() const { return FQVAdrISServer.data(); }
    virtual void SetAdrISServer(TQVAdrISServer* Value);
    int32_t ID() const { return FID; }

    bool MoznaWysylac() const;

    // Queues a copy with this client's ID, AdrEvSynch, loose-packet rule and device name.
    // False without a master or registration, or as the master's Wyslij says.
    virtual bool WyslijFP(const TPaczkaDoWyslania& FP, bool Priorytet, bool SprawdzajPowt);
    virtual bool WyslijPaczke(const TPaczka& Paczka, int32_t Data, bool Priorytet);
    virtual bool WyslijPaczkeEx(const TPaczka& Paczka, int32_t Data, int32_t Data2, int32_t CzasSleep,
                                bool Priorytet, TCzekajNaWykonanieOnAns CzekajNaWykonanieOnAns,
                                bool SprawdzajPowt, bool LuznaPaczka);
    // Blocks until the exchange ends; true for aeAnswer and aeBroadcastSent. False at once
    // (nothing waited for) when the packet was not queued.
    virtual bool WyslijPaczkeICzekaj(const TPaczka& Paczka, int32_t Data, bool Priorytet,
                                     TPaczka* pDaneIn, TQVAdrISEventSt* pSts);
    // Queues the requests as one group and returns its ID. Throws std::invalid_argument
    // ("TQVCustomAdrISClient.WyslijGrupe: PaczkiOut = [] !!!") for no requests. Without a
    // registration the group is made but nothing is sent (it never ends).
    virtual int32_t WyslijGrupe(std::span<const TPaczka> PaczkiOut, int32_t Data, int32_t Data2,
                                int32_t CzasSleep, bool PrzerwijPrzyPierwszymBledzie);

    bool AdrEvSynch() const { return FAdrEvSynch.load(); }
    virtual void SetAdrEvSynch(bool Value);
    TQVAdrISNazwaUrz5 NazwaUrzDebug5() const;
    void SetNazwaUrzDebug5(const TQVAdrISNazwaUrz5& v);
    TLuznePaczki LuznePaczki() const { return FLuznePaczki.load(); }
    void SetLuznePaczki(TLuznePaczki v) { FLuznePaczki = v; }

    // Open groups (for tests and the status window).
    int32_t IleOtwartychGrup() const;
    // The next group ID would be the one after this (tests set it near the wrap).
    int32_t GrupaNewID() const;
    void SetGrupaNewID(int32_t v);

    TOnAdrISCliEvent FOnAdrisEvent;
    TOnAdrISGrupaCliEvent FOnAdrISGrupaEvent;
    TOnAdrISGrupaNextEvent FOnAdrISGrupaNextEvent;

protected:
    // Answer to a single packet.
    virtual void AdrISEvent(TQVAdrISServer* Sender, TQVAdrISEventSt Event, const TPaczka& DaneIn,
                            const TPaczkaDoWyslania& AData);
    // A group has ended (it is disposed afterwards).
    virtual void AdrISGrupaKoniec(TGrupaPaczek& Grupa);
    virtual void AdrISGrupaEvent(const std::vector<TGrupaPaczka>& Paczki, bool WszystkieOK, int32_t Data);
    virtual void AdrISGrupaNextEvent(uint8_t Proc, const TPaczka& DaneIn, TQVAdrISEventSt Event,
                                     bool& Przerwij, int32_t Data);

    // WszystkieOK of a group: every packet answered with aeAnswer.
    static bool WszystkieOK(const TGrupaPaczek& Grupa);
    // Unregisters from the master (once a delivery running elsewhere has ended). A derived
    // class calls it first thing in its destructor, so that no answer reaches its handlers
    // while its own part is being taken down.
    void Wyrejestruj();

private:
    void OdpowiedzSerwera(TQVAdrISServer* Sender, TQVAdrISEventSt Event, const TPaczka& DaneIn,
                          const TPaczkaDoWyslania& AData);

    std::atomic<int32_t> FID{-1};
    // Recursive: a group handler called under it may send another group.
    mutable std::recursive_mutex FGrupaListLock;
    std::vector<std::unique_ptr<TGrupaPaczek>> FGrupaList;
    int32_t FGrupaNewID = 0;
    mutable std::mutex FNameLock;
    TQVAdrISNazwaUrz5 FNazwaUrzDebug5;
    QPointer<TQVAdrISServer> FQVAdrISServer;
    std::atomic<bool> FAdrEvSynch{true};
    std::atomic<TLuznePaczki> FLuznePaczki{TLuznePaczki::lpBezZmian};
};

} // namespace klv05::busmaster

#endif
