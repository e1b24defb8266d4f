#include "link/adris_link_thread.h"

#include "busmaster/pf_inne.h"
#include "serial/Comms.h"

#include <QCoreApplication>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace klv05::protocol {
namespace {

using framework::Deadline;
using std::chrono::milliseconds;

// Copies a packet without touching the unused part of the 64 KiB data area: only the
// valid bytes move, and what the destination held behind them is zeroed, so the "zero
// behind IleDanych" rule of packets holds without clearing 64 KiB per exchange.
void CopyPacket(TPaczka& dst, const TPaczka& src)
{
    if (dst.IleDanych > src.IleDanych)
        std::memset(dst.Dane.data() + src.IleDanych, 0, dst.IleDanych - src.IleDanych);
    std::memcpy(dst.Dane.data(), src.Dane.data(), src.IleDanych);
    dst.Adres = src.Adres;
    dst.Komenda = src.Komenda;
    dst.IleDanych = src.IleDanych;
    dst.crc = src.crc;
    dst.typ = src.typ;
    dst.typOdp = src.typOdp;
    dst.Data = src.Data;
}

// Clear_Data without clearing the whole data area.
void ClearData(TPaczka& p)
{
    std::memset(p.Dane.data(), 0, p.IleDanych);
    p.Adres = p.Komenda = p.crc = 0;
    p.IleDanych = 0;
}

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
    FTerminated = true;
    Stop();
    // A worker inside a hand-over to the main thread (delivery, window notification) needs
    // that thread: when we are it, keep serving it until the worker is out.
    if (busmaster::IsMainThread() && QCoreApplication::instance()) {
        while (!FRunEnded.load())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    }
    if (FThread.joinable())
        FThread.join();
    // Returns once a handler call in the port's event thread has finished.
    FPort.SetOnRxChar({});
    ReleaseWaiters();
}

void TQVAdrISThread::Stop()
{
    FStopRequested = true;
    FStopEvent.Set();
}

uint64_t TQVAdrISThread::NowaPaczka(const TPaczka& ADaneOut, uint16_t ATimeOut, uint16_t ARetrans,
                                    uint16_t APrzerwa, const TQVAdrISNazwaUrz5& ANazwaUrzDebug5,
                                    TPaczka* pDaneIn, TQVAdrISEventSt* pSts)
{
    uint64_t ticket;
    {
        std::lock_guard lock(FLock);
        CopyPacket(*FNext.paczka, ADaneOut);
        FNext.timeOut = ATimeOut;
        FNext.retrans = ARetrans;
        FNext.przerwa = APrzerwa;
        FNext.nazwa = ANazwaUrzDebug5.left(5);
        FNext.pDaneIn = pDaneIn;
        FNext.pSts = pSts;
        FNext.ticket = ticket = ++FNextTicket;
        FHasNext = true;
    }
    FNowaPaczkaEvent.Set();
    return ticket;
}

void TQVAdrISThread::WaitDelivered(uint64_t ticket)
{
    std::unique_lock lock(FLock);
    FDelivered.wait(lock, [&] { return FDoneTicket >= ticket || FEnded; });
}

void TQVAdrISThread::Run()
{
    for (;;) {
        pollfd fds[2] = {{FStopEvent.Handle(), POLLIN, 0}, {FNowaPaczkaEvent.Handle(), POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || FStopRequested || FTerminated)
            break;
        FNowaPaczkaEvent.Reset();
        {
            std::lock_guard lock(FLock);
            if (!FHasNext)
                continue;
            std::swap(FCur, FNext);
            FHasNext = false;
        }
        Exchange();
        if (FTerminated)
            break;
        Deliver();
    }
    ReleaseWaiters();
    FRunEnded = true;
}

bool TQVAdrISThread::Stopping() const
{
    return FTerminated || FStopRequested || FOwner.FStopMarker.load();
}

void TQVAdrISThread::Exchange()
{
    const TPaczka& request = *FCur.paczka;
    ClearData(*FDaneIn);
    FDaneIn->typ = TTypPaczki::tpNorm;
    FDaneIn->typOdp = TTypOdp::toAuto;
    FDaneIn->Data = request.Data;
    FRx.Start(request, FOwner.OdbierajPaczki2b(), FOwner.BajtyRx_Negacja());

    // A stop marker set before the first transmission sends nothing.
    FStatus = TQVAdrISEventSt::aePrzerwano;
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
            rec.NazwaUrz = FCur.nazwa;
            FOwner.NotifyDebug(rec);
        }

        ReceptionEnd reception = ReceptionEnd::Stopped;
        if (request.Adres == kAdresBroadcast)
            reception = ReceptionEnd::Complete; // classified as sent; nothing is read
        else if (sent)
            reception = Receive();
        if (reception == ReceptionEnd::Complete && request.Adres != kAdresBroadcast)
            FRx.Decode(*FDaneIn);
        FStatus = ClassifyExchange(request, reception, *FDaneIn, FOwner.AdresRcvTyp());

        if (reception != ReceptionEnd::Complete) {
            ClearData(*FDaneIn); // the tag stays
            if (FTerminated)
                return;
            if (reception == ReceptionEnd::TimedOut) {
                // A late answer must not be taken for the next one.
                FPort.PurgeAll();
                FInQue = 0;
            }
        }
        if (Final(FStatus) || retrans == 0)
            break;
        --retrans;
        Pause(FCur.przerwa);
        kierunek = 2;
    }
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
        FPort.SetOnRxChar([this](serial::TComPort*, int32_t InQue) {
            FInQue.store(InQue);
            FRxCharEvent.Set();
        });
    } else {
        FPort.SetOnRxChar({});
    }
}

bool TQVAdrISThread::Transmit()
{
    const TPaczka& request = *FCur.paczka;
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
        const int32_t n = FPort.Read(scratch, static_cast<int32_t>(want));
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

size_t TQVAdrISThread::ReadAvailable()
{
    std::span<uint8_t> space = FRx.FreeSpace();
    if (space.empty())
        return 0;
    int32_t want = static_cast<int32_t>(space.size());
    if (FPort.PollHandle() < 0) {
        // A converter's read may wait for missing bytes: ask only for what is there.
        const int32_t inQue = std::max(FPort.InQue(), FInQue.exchange(0));
        want = std::min(want, inQue);
        if (want <= 0)
            return 0;
    }
    const int32_t n = FPort.Read(space.data(), want);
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
    for (;;) {
        if (Stopping() || !FPort.Connected())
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
        rec.NazwaUrz = FCur.nazwa;
        const bool broadcast = FCur.paczka->Adres == kAdresBroadcast;
        rec.Buf = broadcast ? nullptr : FRx.Bytes().data();
        rec.BufCount = broadcast ? 0 : static_cast<int32_t>(FRx.Count());
        FOwner.NotifyDebug(rec);
    }

    bool released = false;
    auto deliver = [this, &released] {
        FOwner.FCzekam = false;
        {
            std::lock_guard lock(FLock);
            if (FCur.pDaneIn)
                CopyPacket(*FCur.pDaneIn, *FDaneIn);
            if (FCur.pSts)
                *FCur.pSts = FStatus;
            FDoneTicket = FCur.ticket;
        }
        FDelivered.notify_all();
        released = true;
        FOwner.DeliverEvent(&FOwner, FStatus, *FDaneIn);
    };
    if (FOwner.AdrEvSynch())
        busmaster::ForceMainThread(deliver);
    else
        deliver();
    if (!released) {
        // The application is shutting down and dropped the hand-over: still release the
        // caller waiting for this exchange.
        FOwner.FCzekam = false;
        std::lock_guard lock(FLock);
        FDoneTicket = FCur.ticket;
        FDelivered.notify_all();
    }
}

void TQVAdrISThread::ReleaseWaiters()
{
    std::lock_guard lock(FLock);
    FEnded = true;
    FDelivered.notify_all();
}

} // namespace klv05::protocol
