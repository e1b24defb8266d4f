#include "link/adris_link_thread.h"

#include "framework/event_handler.h"
#include "threads/main_thread.h"
#include "threads/wait_serving.h"
#include "serial/Comms.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

namespace klv05::link {

using namespace klv05::protocol;
namespace {

using framework::Deadline;
using std::chrono::milliseconds;

bool Final(TQVAdrISEventSt ev)
{
    return ev != TQVAdrISEventSt::aeTimeOut && ev != TQVAdrISEventSt::aeRxdError &&
           ev != TQVAdrISEventSt::aeZlyAddr;
}

} // namespace

TQVAdrISThread::TQVAdrISThread(TQVAdrIS& owner, serial::TComPort& port)
    : FOwner(owner), FPort(port)
{
    FTxBytes.reserve(kMaxFrameSize);
    // The handler only stores the count and wakes the worker, so it runs in the port's event
    // thread rather than waiting for the main thread.
    FPort.SetEventSynchronize(FPort.EventSynchronize() & ~serial::TCPEventSynchronize(serial::esOnData));
    FThread = std::thread([this] { Run(); });
}

TQVAdrISThread::~TQVAdrISThread()
{
    Shutdown();
}

void TQVAdrISThread::Shutdown()
{
    if (FShutDown)
        return;
    FShutDown = true;
    FTerminated = true;
    Stop();
    // The threads we wait for may be inside a hand-over to the main thread (delivery,
    // window notification): see threads/wait_serving.h.
    const auto waitUntil = [](const std::function<bool()>& done) { threads::WaitServing(done); };
    waitUntil([this] { return FRunEnded.load(); });
    if (FThread.joinable())
        FThread.join();
    // A sender running an exchange of its own ends it at its next check.
    waitUntil([this] {
        if (!FExchange.try_lock())
            return false;
        FExchange.unlock();
        return true;
    });
    // Returns once a handler call in the port's event thread has finished.
    if (FReceiveHooked)
        FPort.SetOnRxChar({});
    ReleaseWaiters();
    // Senders released above leave WaitDelivered before we may go.
    waitUntil([this] { return FWaitingSenders.load(std::memory_order_acquire) == 0; });
}

void TQVAdrISThread::Stop()
{
    FStopRequested = true;
    FStopEvent.Set(); // ends a wait inside an exchange
    FWork.Bump();     // ends the wait for the next request
}

uint64_t TQVAdrISThread::NowaPaczka(const TPaczka& ADaneOut, uint16_t ATimeOut, uint16_t ARetrans,
                                    uint16_t APrzerwa, const TQVAdrISNazwaUrz5& ANazwaUrzDebug5,
                                    TPaczka* pDaneIn, TQVAdrISEventSt* pSts)
{
    uint64_t ticket;
    {
        std::lock_guard lock(FLock);
        FNext.Fill(ADaneOut, ATimeOut, ARetrans, APrzerwa, ANazwaUrzDebug5, pDaneIn, pSts);
        FNext.ticket = ticket = ++FNextTicket;
        FHasNext = true;
    }
    FWork.Bump();
    return ticket;
}

void TQVAdrISThread::WaitDelivered(uint64_t ticket)
{
    FWaitingSenders.fetch_add(1, std::memory_order_relaxed);
    const auto delivered = [this, ticket] {
        return FDoneTicket.load(std::memory_order_acquire) >= ticket || FEnded.load(std::memory_order_acquire);
    };
    if (threads::IsMainThread()) {
        // The worker's exchange may need the main thread (a synchronised delivery, the
        // monitor's records): served meanwhile, as threads/wait_serving.h says.
        threads::WaitServing(delivered);
    } else {
        for (;;) {
            const uint32_t seen = FDelivered.Seen();
            if (delivered())
                break;
            FDelivered.WaitPast(seen);
        }
    }
    // The last touch of ours: Shutdown may go on once this is seen.
    FWaitingSenders.fetch_sub(1, std::memory_order_release);
}

void TQVAdrISThread::Run()
{
    for (;;) {
        const uint32_t seen = FWork.Seen();
        if (FStopRequested || FTerminated)
            break;
        // A caller may be running an exchange of its own: the next one waits for it.
        std::unique_lock exchange(FExchange);
        FExchangeOwner = std::this_thread::get_id();
        bool got = false;
        {
            std::lock_guard lock(FLock);
            if (FHasNext) {
                std::swap(FCur, FNext);
                FHasNext = false;
                got = true;
            }
        }
        if (!got) {
            FExchangeOwner = std::thread::id();
            exchange.unlock();
            FWork.WaitPast(seen);
            continue;
        }
        Exchange();
        const bool terminated = FTerminated;
        if (terminated) {
            // Abandoned without an event, as a caller's own exchange is: the link is free
            // again before its waiting sender is released.
            FOwner.FCzekam = false;
        } else {
            Deliver();
        }
        FExchangeOwner = std::thread::id();
        if (terminated)
            break;
    }
    ReleaseWaiters();
    FRunEnded = true;
}

std::unique_lock<std::mutex> TQVAdrISThread::ClaimForCaller(
    const TPaczka& ADaneOut, uint16_t ATimeOut, uint16_t ARetrans, uint16_t APrzerwa,
    const TQVAdrISNazwaUrz5& ANazwaUrzDebug5, TPaczka* pDaneIn, TQVAdrISEventSt* pSts)
{
    if (FExchangeOwner.load() == std::this_thread::get_id())
        return {}; // sent from a handler of the exchange that this thread runs
    std::unique_lock exchange(FExchange, std::try_to_lock);
    if (!exchange.owns_lock() || FStopRequested || FTerminated)
        return {};
    {
        // A request handed over before ours goes first, in the worker.
        std::lock_guard lock(FLock);
        if (FHasNext)
            return {};
    }
    FExchangeOwner = std::this_thread::get_id();
    FCur.Fill(ADaneOut, ATimeOut, ARetrans, APrzerwa, ANazwaUrzDebug5, pDaneIn, pSts);
    FCur.ticket = 0;
    return exchange;
}

void TQVAdrISThread::ExchangeForCaller(std::unique_lock<std::mutex> claim)
{
    if (claim.mutex() != &FExchange || !claim.owns_lock())
        return;
    Exchange();
    if (FTerminated) {
        // Abandoned without an event, as in the worker; the caller keeps aePrzerwano.
        FOwner.FCzekam = false;
    } else {
        Deliver();
    }
    // The last touch of ours: the destructor may go on as soon as this is released.
    FExchangeOwner = std::thread::id();
    claim.unlock();
}

bool TQVAdrISThread::Stopping() const
{
    return FTerminated || FStopRequested || FOwner.FStopMarker.load();
}

void TQVAdrISThread::Exchange()
{
    const TPaczka& request = *FCur.packet;
    FDaneIn->Clear_DataUsed();
    FDaneIn->typ = TTypPaczki::tpNorm;
    FDaneIn->typOdp = TTypOdp::toAuto;
    FDaneIn->Data = request.Data;
    FRx.Start(request, FOwner.OdbierajPaczki2b(), FOwner.BajtyRx_Negacja());

    // A stop marker set before the first transmission sends nothing.
    FStatus = TQVAdrISEventSt::aePrzerwano;
    if (!Stopping())
        DropLateAnswers(request);
    uint8_t kierunek = 1;
    uint16_t retrans = FCur.retrans;
    while (!Stopping()) {
        FRx.Start(request, FOwner.OdbierajPaczki2b(), FOwner.BajtyRx_Negacja());
        const bool sent = Transmit();
        FOwner.CountTransmission();
        if (FOwner.Debug_JestOkno()) {
            TAdrISDebugRec rec;
            rec.Kierunek = kierunek;
            rec.Paczka = &request;
            rec.NazwaUrz = FCur.name;
            rec.TimeUs = DebugTimeUs();
            rec.Adres = request.Adres;
            FOwner.NotifyDebug(rec);
        }

        ReceptionEnd reception = ReceptionEnd::Stopped;
        if (request.Adres == kBroadcastAddress)
            reception = ReceptionEnd::Complete; // classified as sent; nothing is read
        else if (sent)
            reception = Receive();
        if (reception == ReceptionEnd::Complete && request.Adres != kBroadcastAddress)
            FRx.DecodeOverTidy(*FDaneIn);
        FStatus = ClassifyExchange(request, reception, *FDaneIn, FOwner.AdresRcvTyp());
        FOwner.CountTrouble(FStatus);

        if (reception != ReceptionEnd::Complete) {
            FDaneIn->Clear_DataUsed(); // the tag stays
            if (FTerminated)
                return;
            if (reception == ReceptionEnd::TimedOut) {
                // A late answer must not be taken for the next one.
                FPort.PurgeAll();
                FInQue = 0;
                NoteTimedOut(request);
            }
        }
        if (Final(FStatus) || retrans == 0)
            break;
        --retrans;
        Pause(FCur.retryPause);
        kierunek = 2;
    }
    // The answer just taken may have been a late one: the quiet is counted from here.
    if (FLate.armed)
        FLate.lastSeen = std::max(FLate.lastSeen, Deadline::Clock::now());
}

void TQVAdrISThread::NoteTimedOut(const TPaczka& request)
{
    FLate.armed = true;
    FLate.busAddress = request.Adres;
    FLate.quietMs = std::min<int>(2 * (int(FCur.timeOut) + int(FCur.retryPause)), kLateQuietMaxMs);
    FLate.lastSeen = Deadline::Clock::now();
}

void TQVAdrISThread::DropLateAnswers(const TPaczka& request)
{
    if (!FLate.armed || request.Adres == kBroadcastAddress)
        return;
    if (request.Adres != FLate.busAddress && request.Adres != kWildcardAddress && FLate.busAddress != kWildcardAddress)
        return;
    HookReceive(FPort.PollHandle() < 0);
    const Deadline limit = Deadline::After(milliseconds(kLateDrainMaxMs));
    for (;;) {
        uint8_t scratch[256];
        int32_t n;
        while ((n = ReadWaiting(scratch, int32_t(sizeof scratch))) > 0) {
            FLate.lastSeen = Deadline::Clock::now();
            FOwner.CountLateBytes(uint32_t(n));
        }
        const Deadline quiet = Deadline::After(milliseconds(FLate.quietMs), FLate.lastSeen);
        if (quiet.Expired() || limit.Expired())
            break;
        const Deadline until = quiet.When() < limit.When() ? quiet : limit;
        if (WaitForBytes(until) == WaitResult::Stopped)
            return; // still armed: the next request looks again
    }
    FLate.armed = false;
}

void TQVAdrISThread::HookReceive(bool on)
{
    // A tty is waited on directly through its descriptor; only a converter needs the
    // port's receive notification. Unhooked, the port's event thread is not woken by every
    // answer. Hooked before anything is written, so no notification is missed.
    if (on == FReceiveHooked)
        return;
    FReceiveHooked = on;
    if (on) {
        FPort.SetOnRxChar(framework::Handler([this](int32_t InQue) {
            FInQue.store(InQue);
            FRxCharEvent.Set();
        }));
    } else {
        FPort.SetOnRxChar({});
    }
}

bool TQVAdrISThread::Transmit()
{
    const TPaczka& request = *FCur.packet;
    HookReceive(FPort.PollHandle() < 0);
    FTxBytes = EncodeFrame(request, FOwner.BajtyTx_Negacja());
    const uint16_t pause = FOwner.PrzerwaPoPBajcie();
    size_t first = 0;
    if (pause > 0) {
        WriteBytes(FTxBytes.data(), 1);
        Pause(pause);
        first = 1;
    }
    FPort.PurgeAll();
    WriteBytes(FTxBytes.data() + first, FTxBytes.size() - first);
    if (FOwner.Echo_Odrzuc())
        DiscardEcho(FTxBytes.size() - first);
    return FPort.Connected() && !Stopping();
}

void TQVAdrISThread::WriteBytes(const uint8_t* data, size_t count)
{
    FPort.Write(data, static_cast<int32_t>(count));
}

void TQVAdrISThread::DiscardEcho(size_t count)
{
    const Deadline deadline = Deadline::FromMs(FOwner.Echo_Timeout());
    uint8_t scratch[512];
    size_t got = 0;
    while (got < count) {
        const size_t want = std::min(count - got, sizeof scratch);
        const int32_t n = ReadWaiting(scratch, static_cast<int32_t>(want));
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (deadline.Expired() || WaitForBytes(deadline) != WaitResult::Data) {
            // No (complete) echo in time: whatever came is thrown away.
            if (deadline.Expired())
                FPort.PurgeIn();
            return;
        }
    }
}

TQVAdrISThread::WaitResult TQVAdrISThread::WaitForBytes(const Deadline& deadline)
{
    // The port's own thread may close the port while we wait (the device went away), and
    // its descriptor number can then be taken by anything else: the wait looks at the port
    // again at least this often.
    constexpr int kPortCheckMs = 50;
    const int portFd = FPort.PollHandle();
    const int wakeFd = portFd >= 0 ? portFd : FRxCharEvent.Handle();
    for (;;) {
        if (!FPort.Connected() || FPort.PollHandle() != portFd)
            return WaitResult::Stopped;
        const int remaining = deadline.RemainingMs();
        const int slice = remaining < 0 ? kPortCheckMs : std::min(remaining, kPortCheckMs);
        pollfd fds[3] = {{wakeFd, POLLIN, 0},
                         {FStopEvent.Handle(), POLLIN, 0},
                         {FMarkerEvent.Handle(), POLLIN, 0}};
        const int n = ::poll(fds, 3, slice);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[1].revents || fds[2].revents || Stopping())
            return WaitResult::Stopped;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return WaitResult::Stopped; // the device went away
        if (fds[0].revents & POLLIN) {
            if (portFd < 0)
                FRxCharEvent.Reset();
            return WaitResult::Data;
        }
        if (deadline.Expired())
            return WaitResult::TimedOut;
    }
}

int32_t TQVAdrISThread::ReadWaiting(uint8_t* buf, int32_t max)
{
    if (FPort.PollHandle() < 0) {
        // A converter's read may wait for missing bytes: ask only for what is there.
        const int32_t inQue = std::max(FPort.InQue(), FInQue.exchange(0));
        max = std::min(max, inQue);
        if (max <= 0)
            return 0;
    }
    return FPort.Read(buf, max);
}

size_t TQVAdrISThread::ReadAvailable()
{
    std::span<uint8_t> space = FRx.FreeSpace();
    if (space.empty())
        return 0;
    const int32_t n = ReadWaiting(space.data(), static_cast<int32_t>(space.size()));
    if (n <= 0)
        return 0;
    FRx.Commit(static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

ReceptionEnd TQVAdrISThread::Receive()
{
    const milliseconds timeOut(FCur.timeOut);
    Deadline deadline = Deadline::After(timeOut);
    const bool longFor2b = FOwner.DlugiTimeOutDla2b();
    // A tty is asked with poll() first: a read before the answer has come would only fail.
    bool waitFirst = FPort.PollHandle() >= 0;
    for (;;) {
        if (Stopping() || !FPort.Connected())
            return ReceptionEnd::Stopped;
        if (std::exchange(waitFirst, false) && WaitForBytes(deadline) == WaitResult::Stopped)
            return ReceptionEnd::Stopped;
        const size_t n = ReadAvailable();
        if (FRx.Complete())
            return ReceptionEnd::Complete;
        // A long answer with a 2-byte length may take as long as it needs, provided its
        // bytes keep coming.
        if (n > 0 && longFor2b && FRx.WidthKnown() && FRx.Width() == TTypPaczki::tp2b)
            deadline = Deadline::After(timeOut);
        if (deadline.Expired())
            return ReceptionEnd::TimedOut;
        if (n > 0)
            continue;
        const WaitResult w = WaitForBytes(deadline);
        if (w == WaitResult::Stopped)
            return ReceptionEnd::Stopped;
        // On a time-out, one more read: bytes may have come with the deadline.
    }
}

void TQVAdrISThread::Pause(uint16_t ms)
{
    if (ms == 0)
        return;
    const Deadline deadline = Deadline::FromMs(ms);
    while (!deadline.Expired() && !Stopping()) {
        pollfd fds[2] = {{FStopEvent.Handle(), POLLIN, 0}, {FMarkerEvent.Handle(), POLLIN, 0}};
        if (::poll(fds, 2, deadline.RemainingMs()) > 0)
            break;
    }
}

void TQVAdrISThread::Deliver()
{
    FOwner.CountResult(FStatus);
    FOwner.NotifyDiag();
    if (FOwner.Debug_JestOkno()) {
        TAdrISDebugRec rec;
        rec.Kierunek = 0;
        rec.Paczka = FDaneIn.get();
        rec.Status = FStatus;
        rec.NazwaUrz = FCur.name;
        rec.TimeUs = DebugTimeUs();
        rec.Adres = FCur.packet->Adres;
        const bool broadcast = FCur.packet->Adres == kBroadcastAddress;
        rec.Buf = broadcast ? nullptr : FRx.Bytes().data();
        rec.BufCount = broadcast ? 0 : static_cast<int32_t>(FRx.Count());
        FOwner.NotifyDebug(rec);
    }

    bool released = false;
    auto deliver = [this, &released] {
        FOwner.FCzekam = false;
        // The waiting caller reads these once it sees its ticket done.
        if (FCur.pDaneIn)
            FCur.pDaneIn->AssignUsed(*FDaneIn);
        if (FCur.pSts)
            *FCur.pSts = FStatus;
        MarkDone();
        released = true;
        FOwner.DeliverEvent(&FOwner, FStatus, *FDaneIn);
    };
    if (FOwner.AdrEvSynch())
        threads::ForceMainThread(deliver);
    else
        deliver();
    if (!released) {
        // The application is shutting down and dropped the hand-over: still release the
        // caller waiting for this exchange.
        FOwner.FCzekam = false;
        MarkDone();
    }
}

void TQVAdrISThread::MarkDone()
{
    // An exchange run by its caller has no ticket: nobody waits for it.
    if (FCur.ticket == 0)
        return;
    FDoneTicket.store(FCur.ticket, std::memory_order_release);
    FDelivered.Bump();
}

void TQVAdrISThread::ReleaseWaiters()
{
    FEnded.store(true, std::memory_order_release);
    FDelivered.Bump();
}

} // namespace klv05::link
