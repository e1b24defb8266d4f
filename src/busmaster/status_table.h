#ifndef KLV05_BUSMASTER_STATUS_TABLE_H
#define KLV05_BUSMASTER_STATUS_TABLE_H

// Module-internal: the master's status table. What the master knows about each address,
// and the rules that turn the result of one exchange into changes of that knowledge and
// into a list of things to do (StatusActions): reports to raise and own queries to queue.
// The table only decides; the master carries the actions out after the table's lock is
// released, so nothing here calls out of the table, starts a thread or touches the link.
// Times come in from the caller, which is what lets the tests drive it with hand-made
// answers at chosen moments.

#include "busmaster/QVAdrISServer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace klv05::busmaster {

// The polling thread's passes are at least this far apart, and a put-off identity query is
// never put off for less.
inline constexpr std::chrono::milliseconds kNajkrotszyCykl{10};

// Server-wide status events (TQVAdrISServer::SetOnAdrISSts...).
enum class TZdarzenieSts : uint8_t {
    zsError,
    zsReset,
    zsUrzConn,
    zsUrzLost,
    zsGetInfo,
    zsGetInfo2,
};

// One of the master's own queries: its code (TQVAdrISServer::QueryCode) and the builder
// of its request for the address. The request itself (a 64 KiB packet) is built only when
// it is queued, on the heap.
struct TQuery
{
    int32_t code = -1; // -1: nothing to ask
    protocol::TPaczka (*budowa)(uint8_t Adres) = nullptr;

    explicit operator bool() const { return code >= 0; }
    bool operator==(const TQuery&) const = default;
};

// What processing one result decided, carried out once the status table is unlocked.
struct StatusActions
{
    TQVAdrISServer::TUrzStsSet changes;    // for the address's status procedure
    std::vector<TZdarzenieSts> zdarzenia; // server-wide events to raise, in order
    std::vector<TUrzNotifyType> powiadomienia;
    std::vector<TQuery> queries; // own queries to queue, in order
    bool search = false;
    int32_t searchNumber = 0;     // Data2 of the search's query
    bool wakePolling = false; // an identity query was put off: the polling thread asks it
    protocol::TQVAdrISEventSt result = protocol::TQVAdrISEventSt::aeAnswer;
    const protocol::TPaczka* reply = nullptr; // for the search step
};

class TStatusTable
{
  public:
    // The master's properties that the rules read, taken once per result.
    struct Settings
    {
        uint8_t IleMaxZlychOdp = 5;
        bool TransTylkoZeZnanymiUrz = true;
        TStatusUrzZnSet AutoKasowanieZn = TStatusUrzZnSet(znError | znReset);
        std::chrono::milliseconds CoIleGetID_Lost{2000};
    };

    // What the polling thread needs of one address for a pass.
    struct Przeglad
    {
        bool watched = false;
        bool present = false;
        bool stsError = false;
        bool progId = false;
        bool complete = false;
        TTimePoint lastTrans{};
    };

    // Every record as Zeruj(A, true) leaves it.
    TStatusTable();
    TStatusTable(const TStatusTable&) = delete;
    TStatusTable& operator=(const TStatusTable&) = delete;

    // Sts_ZerujStatusUrz without the address's procedures (the master keeps those).
    void Zeruj(uint8_t A, bool ZOdpytywaniem);
    TStatusUrzadzenia Podaj(uint8_t A) const;
    bool Jest(uint8_t A, uint8_t IleMaxZlychOdp) const;
    bool OK(uint8_t A, uint8_t IleMaxZlychOdp) const;
    // Runs f on the address's record under the table's lock, for the plain reads and writes
    // of single fields. f must not call out of the table.
    template <class F> decltype(auto) Z(uint8_t A, F&& f)
    {
        std::lock_guard guard(FLock);
        return f(FStatusy[A]);
    }
    template <class F> decltype(auto) Z(uint8_t A, F&& f) const
    {
        std::lock_guard guard(FLock);
        return f(static_cast<const TStatusUrzadzenia&>(FStatusy[A]));
    }

    // A packet that is not loose is handed to the link for A now.
    void NotujTransmisje(uint8_t A, TTimePoint now);
    // For the polling pass; with checkAll a put-off identity query of a watched address is
    // due again at once.
    Przeglad DoPrzegladu(uint8_t A, uint8_t IleMaxZlychOdp, bool checkAll);
    // Whether an automatic ClrError is due (at least `period` since the last attempt); when
    // it is, the attempt is noted now, in the same step, since the result processing may
    // have queued one of its own meanwhile. `last` gets the last attempt either way.
    bool ProbaClrError(uint8_t A, TTimePoint now, std::chrono::milliseconds period, TTimePoint& last);

    // The next missing identity record of A (the cascade), or nothing. Not before the time an
    // answer without the record put its next query off; `odlozone` then gets that time.
    TQuery NextQuery(uint8_t A, TTimePoint now, TTimePoint* odlozone = nullptr);

    // Processing of one result (anything but aeBroadcastSent) of the exchange of P, whose
    // answer is DaneIn: updates the record of P's address and says what to do next.
    void ProcessResult(const TPaczkaDoWyslania& P, protocol::TQVAdrISEventSt Event,
                        const protocol::TPaczka& DaneIn, const Settings& u, TTimePoint now,
                        StatusActions& actions);

  private:
    // Decoding of an own query's answer (aeAnswer or aeNieZnam) into R.
    static void Dekoduj(TStatusUrzadzenia& R, int32_t code, protocol::TQVAdrISEventSt Event,
                        const protocol::TPaczka& DaneIn, StatusActions& actions);
    // The cascade without the put-off rule; may mark a bootloader record read at once.
    TQuery NextQueryLocked(uint8_t A);

    // The table's lock. Innermost in the master's lock order: taken under the master's queue
    // lock, and nothing is locked or called while it is held.
    mutable std::mutex FLock;
    std::array<TStatusUrzadzenia, 256> FStatusy;
    // Per address: the next identity query not before this (an answer came without the
    // record asked for).
    std::array<TTimePoint, 256> FQueryPutOffUntil{};
};

} // namespace klv05::busmaster

#endif
