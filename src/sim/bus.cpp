/*
 * Serves a simulated serial bus on the master end of a pseudo-terminal. One thread, started by
 * Start, loops in Run: bytes read pass through Receive into the decoder, TakeFrames hands sound
 * frames to Dispatch, and answers wait in the line with their due times until Flush writes them.
 * The public functions share State with that thread under one mutex, and signal the wake event
 * when it has to stop or hang up. Start clears the decoder, the line and the stop and hang-up
 * flags, while devices, counters and the frame log carry over from an earlier run.
 */
#include "sim/bus.h"

#include "sim/device.h"
#include "sim/info_device.h"
#include "sim/line.h"
#include "sim/pty_speed.h"
#include "sim/sys_io.h"

#include "protocol/commands.h"
#include "protocol/frame_codec.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace klv05::sim {

using protocol::TPaczka;
using protocol::TTypPaczki;

namespace {

constexpr std::size_t kFrameLogMax = 10000;
constexpr auto kDefaultResyncGap = std::chrono::milliseconds(50);

} // namespace

QString toString(SimError error)
{
    switch (error) {
    case SimError::Ok:
        return QStringLiteral("OK");
    case SimError::AlreadyStarted:
        return QStringLiteral("the bus is already running");
    case SimError::NoPty:
        return QStringLiteral("no pseudo-terminal");
    case SimError::NoEvent:
        return QStringLiteral("no event or timer descriptor");
    }
    // The switch has no default, so the compiler can warn about a new enumerator without a text; a
    // value outside the enumeration ends here with an empty string.
    return {};
}

// StartDecoder gives this to the decoder as its width rule. A wrong width would misread the length
// field and so misplace the end of the frame.
protocol::TTypPaczki RequestWidth(uint8_t command)
{
    namespace cmd = protocol::cmd;
    const bool dwa = (command >= cmd::BlInfo && command <= cmd::BlFinish) || command == cmd::Slave
                     || command == cmd::LdrGetInfo;
    return dwa ? TTypPaczki::tp2b : TTypPaczki::tpNorm;
}

QString Bus::FrameLogLine(const QByteArray& frame)
{
    return QString::fromLatin1(frame.toHex(' ').toUpper());
}

struct Bus::State
{
    // Everything below the mutex is guarded by it; the thread holds it for a whole round.
    mutable std::mutex mutex;
    // Notified after each pass of the thread and when it ends; HangUp and WaitFor sleep on it.
    mutable std::condition_variable changed;

    PtyMaster pty;
    WakeEvent wake;
    DeadlineTimer timer;
    std::thread thread;
    bool running = false;
    bool stopRequested = false;
    // The request and the fact are kept apart: hangUpRequested stays set after the close, and
    // hungUp keeps Run from closing again on each pass. Both are reset by Start.
    bool hangUpRequested = false;
    bool hungUp = false;

    std::vector<std::unique_ptr<Device>> devices; // in the order added
    bool echo = false;
    Line line;
    uint32_t baud = 0; // as set; a device may change the line's speed for a while
    Clock::duration resyncGap = kDefaultResyncGap;
    uint32_t lineBaud = 0; // 0: the devices understand any speed
    bool babble = false;
    Clock::time_point lastByteAt{};
    unsigned badCrc = 0;
    unsigned wrongAddr = 0;
    Clock::duration answerDelay{};
    Clock::duration byteGap{};
    // Set when the pty took fewer bytes than offered. Run then polls for writability, and Round
    // clears it once there is room.
    bool writeBlocked = false;

    protocol::RequestDecoder decoder;
    // One pair of packets is reused for every frame. Dispatch and Answer read the request that
    // TakeFrames decoded, so nothing may decode another before Dispatch returns.
    std::unique_ptr<TPaczka> request = std::make_unique<TPaczka>();
    std::unique_ptr<TPaczka> answer = std::make_unique<TPaczka>();

    BusCounters counters;
    std::deque<QByteArray> frameLog;
    QFile logFile;

    State() { StartDecoder(); }

    void StartDecoder()
    {
        decoder.Start([](uint8_t, uint8_t command) { return RequestWidth(command); }, false);
    }

    // Looks up by a device's own address, which is what the public functions use to name a device;
    // incoming frames go through FindListener instead.
    Device* Find(uint8_t busAddress)
    {
        for (auto& d : devices)
            if (d->Adres() == busAddress)
                return d.get();
        return nullptr;
    }
    // The device answering at an address just now (a module in its bootloader answers at
    // the bootloader's address, not at its own).
    Device* FindListener(uint8_t busAddress)
    {
        for (auto& d : devices)
            if (d->Listens(busAddress))
                return d.get();
        return nullptr;
    }

    void Run();
    void Round(const PollItem& ptyItem);
    void Receive(const uint8_t* bytes, std::size_t n, Clock::time_point now);
    void TakeFrames(Clock::time_point ready);
    void DropFirstByte();
    void Dispatch(const QByteArray& raw, Clock::time_point ready);
    void Answer(Device& device, uint8_t busAddress, Clock::time_point ready);
    void ApplyLineRequest(Device& device);
    void Flush();
    void ArmTimer();
    void CloseMaster();
};

// The wait runs without the mutex so that other threads can get in. The descriptor stays valid
// meanwhile, because while the bus is running only this thread closes the pty; Stop does so after
// the join.
void Bus::State::Run()
{
    for (;;) {
        std::array<PollItem, 3> items{};
        {
            std::lock_guard lock(mutex);
            // After a hang-up the descriptor is -1, which poll ignores; the thread then lives on,
            // waiting for Stop.
            items[0] = {pty.IsOpen() ? pty.Fd() : -1, true, writeBlocked};
        }
        items[1] = {wake.Fd(), true, false};
        items[2] = {timer.Fd(), true, false};
        const bool waited = WaitForAny(items.data(), items.size());

        std::lock_guard lock(mutex);
        if (!waited) {
            // Nothing sensible is left to do: the line goes away as with a hang-up.
            CloseMaster();
            changed.notify_all();
            return;
        }
        // An event left undrained would stay readable and make the next wait return at once, again
        // and again.
        if (items[1].readable)
            wake.Drain();
        if (items[2].readable)
            timer.Drain();
        if (stopRequested)
            return;
        if (hangUpRequested && !hungUp)
            CloseMaster();
        if (!hungUp)
            Round(items[0]);
        changed.notify_all();
    }
}

// Reads until nothing more comes, then writes what is due, then arms the timer. The timer must
// come last, since both receiving and writing change the next due time.
void Bus::State::Round(const PollItem& ptyItem)
{
    if (ptyItem.writable)
        writeBlocked = false;
    if (ptyItem.readable) {
        std::array<uint8_t, 4096> buf;
        for (;;) {
            const long n = ReadSome(pty.Fd(), buf.data(), buf.size());
            if (n <= 0)
                break;
            Receive(buf.data(), static_cast<std::size_t>(n), Clock::now());
        }
    }
    Flush();
    ArmTimer();
}

// The gap is tested before the new bytes are fed. With the default 50 ms, three held bytes
// followed by 60 ms of silence are counted as dropped and the new bytes start a fresh frame.
void Bus::State::Receive(const uint8_t* bytes, std::size_t n, Clock::time_point now)
{
    counters.bytesIn += n;
    // A frame left unfinished by a silent line is given up (a lone address byte is not:
    // the master may pause after it on purpose).
    if (decoder.Count() >= 2 && now - lastByteAt > resyncGap) {
        counters.droppedBytes += decoder.Count();
        StartDecoder();
    }
    lastByteAt = now;

    // Time at which the line has passed the last byte of this chunk; answers are scheduled from
    // it, not from the moment of reading.
    Clock::time_point passed = now;
    for (std::size_t i = 0; i < n; ++i)
        passed = line.Receive(bytes[i], now, echo);
    // Tested after the loop above, so the echo is already queued when the bytes are withheld from
    // the devices.
    if (lineBaud != 0 && PtyClientSpeed(pty.Fd()) != lineBaud) {
        // Sent at another speed: the devices' UARTs make nothing of it.
        counters.droppedBytes += decoder.Count() + n;
        StartDecoder();
        return;
    }
    std::size_t offset = 0;
    while (offset < n) {
        // Feed returns how many bytes it took. Complete frames are removed before the remainder is
        // offered, so several frames in one read are handled in order.
        offset += decoder.Feed({bytes + offset, n - offset});
        TakeFrames(passed);
    }
}

// One sound frame or one byte goes per pass, so the loop ends when the held bytes no longer make a
// complete frame.
void Bus::State::TakeFrames(Clock::time_point ready)
{
    while (decoder.Complete()) {
        decoder.Decode(*request);
        const auto raw = decoder.Bytes().first(decoder.FrameLength());
        if (!request->CrcOK()) {
            ++counters.crcErrors;
            DropFirstByte();
            continue;
        }
        // A deep copy, needed because DropFrame removes the bytes from the decoder while Dispatch
        // still logs them.
        const QByteArray frame(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size()));
        decoder.DropFrame();
        Dispatch(frame, ready);
    }
}

// Searches again from the second byte of a frame that failed its checksum.
void Bus::State::DropFirstByte()
{
    const auto held = decoder.Bytes();
    // Copied before the restart, which resets the decoder these bytes are held in.
    const std::vector<uint8_t> rest(held.begin() + 1, held.end());
    StartDecoder();
    decoder.Feed(rest);
    ++counters.droppedBytes;
}

// Counts and logs the frame before looking at its address, so requests that no device answers show
// up too. The order then matters: broadcasts stay unanswered even with babble on, and babble
// replies without the devices seeing the request.
void Bus::State::Dispatch(const QByteArray& raw, Clock::time_point ready)
{
    ++counters.frames;
    frameLog.push_back(raw);
    if (frameLog.size() > kFrameLogMax)
        frameLog.pop_front();
    if (logFile.isOpen()) {
        // The in-memory log drops its oldest entry beyond the limit, but the file keeps every
        // line.
        logFile.write(FrameLogLine(raw).toLatin1() + '\n');
        logFile.flush();
    }

    const uint8_t busAddress = request->Adres;
    if (busAddress == protocol::kBroadcastAddress) {
        for (auto& d : devices)
            d->Handle(*request, *answer);
        return;
    }
    if (babble) {
        line.Send(BabbleBytes(), ready + answerDelay, byteGap);
        ++counters.answers;
        return;
    }
    // The wildcard takes the first device whatever address it listens at, and the answer carries
    // that device's own address.
    const bool wildcard = busAddress == protocol::kWildcardAddress;
    Device* device = wildcard ? (devices.empty() ? nullptr : devices.front().get())
                              : FindListener(busAddress);
    if (device) {
        Answer(*device, wildcard ? device->Adres() : busAddress, ready);
        ApplyLineRequest(*device);
    }
}

// Runs after Answer, also when the device gave none. Without speed emulation (baud 0) a device's
// speed change is ignored.
void Bus::State::ApplyLineRequest(Device& device)
{
    const LineRequest r = device.TakeLineRequest();
    // Answers already queued keep the speed they were booked with.
    if (r.baud && baud != 0)
        line.SetBaudRate(*r.baud);
    if (r.restoreBaud)
        line.SetBaudRate(baud);
    if (r.hangUp) {
        // Only requested here, because the current round still uses the pty. Run closes it on its
        // next pass: an answer due at once can still be written by this round's Flush, a delayed
        // one is lost.
        hangUpRequested = true;
        wake.Signal();
    }
}

// Faults are used up only by answers actually given; a request the device leaves unanswered does
// not lower the counts.
void Bus::State::Answer(Device& device, uint8_t busAddress, Clock::time_point ready)
{
    if (!device.Handle(*request, *answer))
        return;
    answer->Adres = busAddress | 0x80;
    if (wrongAddr > 0) {
        --wrongAddr;
        // Device 0x05 normally answers as 0x85 and here as 0x86; 0x7F wraps round to 0x80. The
        // address is changed before the checksum is computed, so the frame stays sound and only
        // the address is wrong.
        answer->Adres = static_cast<uint8_t>(((device.Adres() + 1) & 0x7F) | 0x80);
    }
    answer->UstawCrc();
    if (badCrc > 0) {
        --badCrc;
        // Inverted after the computation, so it is sure to differ: 0xFB becomes 0x04.
        answer->crc = static_cast<uint8_t>(~answer->crc);
    }
    const auto frame = protocol::EncodeFrame(*answer, false);
    line.Send(QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())),
              ready + answerDelay, byteGap);
    ++counters.answers;
}

// Writes until nothing is due or the pty is full. An unwritten tail goes back into the line, so no
// byte is lost or reordered.
void Bus::State::Flush()
{
    while (!writeBlocked && line.Pending()) {
        const Clock::time_point now = Clock::now();
        if (line.NextDue() > now)
            return;
        const QByteArray due = line.TakeDue(now);
        const long n = WriteSome(pty.Fd(), reinterpret_cast<const uint8_t*>(due.constData()),
                                 static_cast<std::size_t>(due.size()));
        if (n < 0) {
            // The master end cannot fail while this side holds the slave open; drop the
            // bytes rather than spin on them.
            line.Clear();
            return;
        }
        counters.bytesOut += static_cast<uint64_t>(n);
        if (n < due.size()) {
            line.PutBack(due.mid(n), now);
            writeBlocked = true;
        }
    }
}

// Disarmed while writing is blocked: the bytes put back are already due, and the timer would fire
// at once without anything to do.
void Bus::State::ArmTimer()
{
    if (line.Pending() && !writeBlocked)
        timer.ArmAt(line.NextDue());
    else
        timer.Disarm();
}

void Bus::State::CloseMaster()
{
    pty.Close();
    line.Clear();
    timer.Disarm();
    hungUp = true;
}

Bus::Bus() : FState(std::make_unique<State>()) {}

Bus::~Bus()
{
    Stop();
}

// The lock is held to the end, and the new thread takes it first, so it cannot run on a
// half-prepared state.
QString Bus::Start(SimError* error, QString* detail)
{
    auto fail = [&](SimError e, int err) {
        if (error)
            *error = e;
        if (detail)
            *detail = err != 0 ? ErrnoText(err) : QString();
        return QString();
    };
    State& s = *FState;
    std::lock_guard lock(s.mutex);
    if (s.running)
        return fail(SimError::AlreadyStarted, 0);
    if (!s.pty.Open())
        return fail(SimError::NoPty, s.pty.Errno());
    if (!s.wake.Open() || !s.timer.Open()) {
        // Saved first, as closing the pty may overwrite errno.
        const int err = errno;
        s.pty.Close();
        return fail(SimError::NoEvent, err);
    }
    s.StartDecoder();
    s.line.Clear();
    s.stopRequested = false;
    s.hangUpRequested = false;
    s.hungUp = false;
    s.running = true;
    s.thread = std::thread([&s] { s.Run(); });
    if (error)
        *error = SimError::Ok;
    return s.pty.SlavePath();
}

void Bus::Stop()
{
    State& s = *FState;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running)
            return;
        s.stopRequested = true;
        s.wake.Signal();
    }
    // Joined without the lock, since the thread needs the mutex to see stopRequested; holding it
    // here would deadlock.
    s.thread.join();
    std::lock_guard lock(s.mutex);
    s.running = false;
    s.pty.Close();
    s.line.Clear();
    s.changed.notify_all();
}

bool Bus::Running() const
{
    std::lock_guard lock(FState->mutex);
    return FState->running;
}

QString Bus::SlavePath() const
{
    std::lock_guard lock(FState->mutex);
    return FState->pty.SlavePath();
}

bool Bus::AddKlv05(uint8_t busAddress)
{
    return AddKlv05(DefaultKlv05Config(busAddress));
}

bool Bus::AddKlv05(const Klv05Config& config)
{
    return AddDevice(std::make_unique<Klv05Device>(config));
}

bool Bus::AddInfo(uint8_t busAddress, uint16_t id)
{
    return AddDevice(std::make_unique<InfoDevice>(busAddress, id));
}

// Also false for a null device. A refused device is destroyed, as ownership has already passed in.
bool Bus::AddDevice(std::unique_ptr<Device> device)
{
    std::lock_guard lock(FState->mutex);
    if (!device || FState->Find(device->Adres()))
        return false;
    FState->devices.push_back(std::move(device));
    return true;
}

bool Bus::HasDevice(uint8_t busAddress) const
{
    std::lock_guard lock(FState->mutex);
    return FState->Find(busAddress) != nullptr;
}

// Ownership goes to the caller. If the first device is taken, the next in order answers the
// wildcard.
std::unique_ptr<Device> Bus::RemoveDevice(uint8_t busAddress)
{
    std::lock_guard lock(FState->mutex);
    auto& list = FState->devices;
    const auto it = std::find_if(list.begin(), list.end(), [busAddress](const auto& d) { return d->Adres() == busAddress; });
    if (it == list.end())
        return nullptr;
    std::unique_ptr<Device> taken = std::move(*it);
    list.erase(it);
    return taken;
}

std::unique_ptr<Device> Bus::ReplaceDevice(std::unique_ptr<Device> device)
{
    if (!device)
        return nullptr;
    std::lock_guard lock(FState->mutex);
    for (auto& d : FState->devices) {
        if (d->Adres() == device->Adres()) {
            // Swapping keeps the position in the list, so a replaced first device still answers
            // the wildcard; `device` then holds the old one.
            std::swap(d, device);
            return device;
        }
    }
    FState->devices.push_back(std::move(device));
    return nullptr;
}

bool Bus::WithDevice(uint8_t busAddress, const std::function<void(Device&)>& f)
{
    std::lock_guard lock(FState->mutex);
    Device* d = FState->Find(busAddress);
    if (d)
        f(*d);
    return d != nullptr;
}

void Bus::SetEcho(bool on)
{
    std::lock_guard lock(FState->mutex);
    FState->echo = on;
}

// Takes effect on the line at once, overriding a speed a device has set for itself, and is the
// value restoreBaud returns to.
void Bus::SetBaudRate(uint32_t baud)
{
    std::lock_guard lock(FState->mutex);
    FState->baud = baud;
    FState->line.SetBaudRate(baud);
}

void Bus::SetLineBaud(uint32_t baud)
{
    std::lock_guard lock(FState->mutex);
    FState->lineBaud = baud;
}

void Bus::SetBabble(bool on)
{
    std::lock_guard lock(FState->mutex);
    FState->babble = on;
}

QByteArray Bus::BabbleBytes()
{
    // A modem's complaint: read as a frame from any of its bytes, the length field always
    // announces more than follows, so it never completes.
    return QByteArrayLiteral("\r\nERROR\r\n");
}

void Bus::SetResyncGap(std::chrono::milliseconds gap)
{
    std::lock_guard lock(FState->mutex);
    FState->resyncGap = gap;
}

bool Bus::OpenLog(const QString& path, QString* detail)
{
    std::lock_guard lock(FState->mutex);
    QFile& f = FState->logFile;
    // QFile must be closed before its name changes. If opening fails, the earlier log stays closed
    // and frames go to memory only.
    f.close();
    f.setFileName(path);
    const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!ok && detail)
        *detail = f.errorString();
    return ok;
}

// Replaces the remaining count rather than adding to it; 0 cancels the fault.
void Bus::SetBadCrc(unsigned nextAnswers)
{
    std::lock_guard lock(FState->mutex);
    FState->badCrc = nextAnswers;
}

void Bus::SetWrongAddr(unsigned nextAnswers)
{
    std::lock_guard lock(FState->mutex);
    FState->wrongAddr = nextAnswers;
}

// Used when an answer is queued, so answers already waiting keep their times.
void Bus::SetAnswerDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(FState->mutex);
    FState->answerDelay = delay;
}

void Bus::SetByteGap(std::chrono::milliseconds gap)
{
    std::lock_guard lock(FState->mutex);
    FState->byteGap = gap;
}

bool Bus::SetSilent(uint8_t busAddress, bool on)
{
    return WithDevice(busAddress, [on](Device& d) { d.SetSilent(on); });
}

bool Bus::SetErrorFlag(uint8_t busAddress, bool on)
{
    return WithDevice(busAddress, [on](Device& d) { d.SetErrorFlag(on); });
}

bool Bus::SetResetFlag(uint8_t busAddress, bool on)
{
    return WithDevice(busAddress, [on](Device& d) { d.SetResetFlag(on); });
}

bool Bus::Refuse(uint8_t busAddress, uint8_t command, std::optional<uint8_t> errorCode)
{
    return WithDevice(busAddress, [&](Device& d) { d.Refuse(command, errorCode); });
}

bool Bus::ClearRefusals(uint8_t busAddress)
{
    return WithDevice(busAddress, [](Device& d) { d.ClearRefusals(); });
}

void Bus::HangUp()
{
    State& s = *FState;
    std::unique_lock lock(s.mutex);
    if (!s.running) {
        s.pty.Close();
        return;
    }
    s.hangUpRequested = true;
    s.wake.Signal();
    // Waiting releases the mutex, which the thread needs to close the pty. A Stop from another
    // thread ends the wait as well.
    s.changed.wait(lock, [&s] { return s.hungUp || !s.running; });
}

BusCounters Bus::Counters() const
{
    std::lock_guard lock(FState->mutex);
    return FState->counters;
}

std::vector<QByteArray> Bus::FrameLog() const
{
    std::lock_guard lock(FState->mutex);
    return {FState->frameLog.begin(), FState->frameLog.end()};
}

bool Bus::WaitFor(const std::function<bool(const BusCounters&)>& done,
                  std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FState->mutex);
    // `done` is tested at once and again after each notification, with the mutex held, so it must
    // not call the bus.
    return FState->changed.wait_for(lock, timeout, [&] { return done(FState->counters); });
}

} // namespace klv05::sim
