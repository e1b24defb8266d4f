#ifndef KLV05_LINK_ADRIS_LINK_THREAD_H
#define KLV05_LINK_ADRIS_LINK_THREAD_H

// Module-internal: the link's worker thread. It owns the request, the answer and the raw
// receive buffer of the exchange in progress (heap blocks of 64 KiB each, allocated once)
// and performs one exchange per handed-over request.
//
// Late answers. A serial gateway on a slow network, or a converter that holds bytes back,
// can deliver an answer after its transmission timed out. The purge after the time-out
// does not catch it, since it has not come yet, and within one exchange that is harmless:
// the answer taken in a retransmission's place answers the same request. But the answer
// to the exchange's last transmission is then still on its way and would be taken for the
// next request's. So once a transmission to an address timed out, the next request to that
// address (or any request, when either is the wildcard address) first reads and drops what
// arrives until the line has been quiet, since that exchange ended or the last byte
// dropped, for twice the time-out plus the pause of the exchange that timed out (at most
// kLateQuietMaxMs). Its transmissions went out time-out plus pause apart (and a little
// more: the worker's own turn-around), so their late answers come about that far apart,
// the first about that long after the exchange ended; twice that leaves room for the
// turn-around and a jittery network. Requests to other addresses go at once: a late answer
// carries its own address, which the address check refuses. A line that never falls quiet
// is given up on after kLateDrainMaxMs, and the request goes out anyway.

#include "threads/QVEventList.h"
#include "threads/change_signal.h"
#include "link/adris_link.h"
#include "protocol/frame_codec.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace klv05::link {

using protocol::AnswerDecoder;
using protocol::ReceptionEnd;

class TQVAdrISThread
{
public:
    TQVAdrISThread(TQVAdrIS& owner, serial::TComPort& port);
    // Shutdown() when not done yet.
    ~TQVAdrISThread();
    TQVAdrISThread(const TQVAdrISThread&) = delete;
    TQVAdrISThread& operator=(const TQVAdrISThread&) = delete;

    void Stop();
    // Stops the loop and joins; ends a sender's own exchange (without an event); releases
    // senders waiting for delivery with aePrzerwano and returns once they have left, so the
    // object may go. Unhooks the port's receive handler. Call once nobody starts a send.
    void Shutdown();
    // Copies the request and its settings into the worker (the name cut to 5 characters)
    // and wakes it. pDaneIn / pSts, when given, receive the answer and the result at
    // delivery; they must stay valid until WaitDelivered(ticket) returned. Returns the
    // exchange's ticket.
    uint64_t NowaPaczka(const TPaczka& ADaneOut, uint16_t ATimeOut, uint16_t ARetrans,
                        uint16_t APrzerwa, const TQVAdrISNazwaUrz5& ANazwaUrzDebug5,
                        TPaczka* pDaneIn, TQVAdrISEventSt* pSts);
    // Blocks until the exchange with this ticket was delivered or the worker ended.
    void WaitDelivered(uint64_t ticket);
    // A waiting sender runs its exchange in its own thread when the worker is idle, which
    // spares two thread hand-overs per exchange. ClaimForCaller copies the request as
    // NowaPaczka does and returns the held exchange lock, or an empty lock when the worker
    // is busy, has a request waiting or is stopping (then hand the request over instead).
    // ExchangeForCaller performs and delivers it in the calling thread, exactly as the
    // worker would (OnAdrisEvent in the main thread with AdrEvSynch, else in the caller).
    std::unique_lock<std::mutex> ClaimForCaller(const TPaczka& ADaneOut, uint16_t ATimeOut,
                                                uint16_t ARetrans, uint16_t APrzerwa,
                                                const TQVAdrISNazwaUrz5& ANazwaUrzDebug5,
                                                TPaczka* pDaneIn, TQVAdrISEventSt* pSts);
    void ExchangeForCaller(std::unique_lock<std::mutex> claim);
    // The stop marker was set: wake a waiting reception so it ends at once.
    void MarkerSet() { FMarkerEvent.Set(); }
    void MarkerCleared() { FMarkerEvent.Reset(); }
    // The receive buffer of the last transmission.
    const uint8_t* RxBuf() const { return FRx.Bytes().data(); }
    int32_t RxCount() const { return static_cast<int32_t>(FRx.Count()); }

private:
    struct Request
    {
        std::unique_ptr<TPaczka> packet = std::make_unique<TPaczka>();
        uint16_t timeOut = 100;
        uint16_t retrans = 0;
        uint16_t retryPause = 0;
        TQVAdrISNazwaUrz5 name;
        TPaczka* pDaneIn = nullptr;
        TQVAdrISEventSt* pSts = nullptr;
        uint64_t ticket = 0;

        // Everything but the ticket; the name cut to 5 characters.
        void Fill(const TPaczka& ADaneOut, uint16_t ATimeOut, uint16_t ARetrans,
                  uint16_t APrzerwa, const TQVAdrISNazwaUrz5& ANazwaUrzDebug5,
                  TPaczka* ApDaneIn, TQVAdrISEventSt* ApSts)
        {
            packet->AssignUsed(ADaneOut);
            timeOut = ATimeOut;
            retrans = ARetrans;
            retryPause = APrzerwa;
            name = ANazwaUrzDebug5.left(5);
            pDaneIn = ApDaneIn;
            pSts = ApSts;
        }
    };

    void Run();
    void Exchange();
    // One transmission: address byte (and pause), purge, write, echo. False when the port
    // went away or the exchange was stopped meanwhile.
    bool Transmit();
    void HookReceive(bool on);
    void WriteBytes(const uint8_t* data, size_t count);
    void DiscardEcho(size_t count);
    ReceptionEnd Receive();
    // Waits until the port has bytes, the deadline passes or the exchange is stopped.
    enum class WaitResult { Data, TimedOut, Stopped };
    WaitResult WaitForBytes(const framework::Deadline& deadline);
    // Reads what the port holds, at most `max` bytes, without waiting for more (a
    // converter is asked only for what its input count says); the count read.
    int32_t ReadWaiting(uint8_t* buf, int32_t max);
    // Reads what the port holds into the receive buffer; the count read.
    size_t ReadAvailable();
    bool Stopping() const;
    // See "Late answers" above: before the exchange's first transmission.
    void DropLateAnswers(const TPaczka& request);
    void NoteTimedOut(const TPaczka& request);
    // Waits `ms` unless the exchange is stopped first.
    void Pause(uint16_t ms);
    void Deliver();
    void MarkDone();
    void ReleaseWaiters();

    TQVAdrIS& FOwner;
    serial::TComPort& FPort;

    threads::ManualResetEvent FStopEvent;
    threads::ManualResetEvent FRxCharEvent;
    threads::ManualResetEvent FMarkerEvent;
    std::atomic<int32_t> FInQue{0};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FRunEnded{false};
    std::atomic<bool> FStopRequested{false};
    bool FReceiveHooked = false; // under FExchange

    // Held by whoever performs an exchange (the worker or a waiting sender): the state of
    // the exchange below (FCur, FStatus, FDaneIn, FRx, FTxBytes, FReceiveHooked) is theirs.
    std::mutex FExchange;
    // The thread holding FExchange, so that a send from inside an exchange's own handlers
    // never tries the lock it already holds.
    std::atomic<std::thread::id> FExchangeOwner{};
    // Handed over under FLock; the worker works on its own copy (FCur). FWork moves when a
    // request is handed over or the worker is to stop; FDelivered when an exchange was
    // delivered (FDoneTicket) or the worker ended (FEnded).
    std::mutex FLock;
    Request FNext;
    bool FHasNext = false;
    uint64_t FNextTicket = 0;
    threads::ChangeSignal FWork;
    threads::ChangeSignal FDelivered;
    std::atomic<uint64_t> FDoneTicket{0};
    std::atomic<bool> FEnded{false};
    std::atomic<int> FWaitingSenders{0};
    bool FShutDown = false;

    // A transmission timed out; its answer may still come (under FExchange).
    struct LateAnswerWatch
    {
        bool armed = false;
        uint8_t busAddress = 0;
        int quietMs = 0;
        framework::Deadline::Clock::time_point lastSeen{}; // the time-out, or the last byte dropped
    };
    static constexpr int kLateQuietMaxMs = 1000;
    static constexpr int kLateDrainMaxMs = 3000;
    LateAnswerWatch FLate;

    Request FCur;
    TQVAdrISEventSt FStatus = TQVAdrISEventSt::aeAnswer;
    std::unique_ptr<TPaczka> FDaneIn = std::make_unique<TPaczka>();
    AnswerDecoder FRx;
    std::vector<uint8_t> FTxBytes;

    std::thread FThread;
};

} // namespace klv05::link

#endif
