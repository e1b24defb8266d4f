/*
 * Sends one request through a port and sorts the raw bytes that come back into echo, answer and
 * the rest. ProbePort::Probe writes the encoded frame, collects bytes until a deadline, and passes
 * everything gathered so far to ReadReply after each read. ReadReply removes the echo and lets
 * FindAnswer look for a valid frame in what is left. Open must succeed before Probe, otherwise the
 * reply is empty.
 */
#include "diagnostics/port_probe.h"

#include "protocol/frame_codec.h"
#include "serial/Comms.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <thread>

namespace klv05::diagnostics {
namespace {

using namespace klv05::protocol;
using ProbeClock = std::chrono::steady_clock;

// The first complete frame at or after `from` from the request's address with a right
// checksum: its offset and length, or nothing.
struct FoundFrame
{
    std::size_t offset = 0;
    std::size_t length = 0;
};

bool FindAnswer(const TPaczka& request, std::span<const uint8_t> bytes, TPaczka& out, FoundFrame& found)
{
    FrameReceiver receiver;
    // Starting afresh at each offset finds a frame behind leading noise. Writing the test as i + 4
    // keeps an input under four bytes from wrapping the unsigned size.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        receiver.Start(AnswerWidth(request, true), false);
        receiver.Feed(bytes.subspan(i));
        if (!receiver.Complete() || !receiver.Decode(out))
            continue;
        // A request to address 1 needs an answer from 129. The request's own echo lacks bit 7, so
        // it cannot pass as the answer.
        if (out.CrcOK() && out.Adres == (request.Adres | 0x80)) {
            found = {i, receiver.FrameLength()};
            return true;
        }
    }
    return false;
}

} // namespace

Reply ReadReply(const TPaczka& request, const std::vector<uint8_t>& sent,
                const std::vector<uint8_t>& received)
{
    Reply reply;
    std::vector<uint8_t> rest = received;
    if (!sent.empty()) {
        const auto at = std::search(rest.begin(), rest.end(), sent.begin(), sent.end());
        // Only the first exact copy is removed, wherever it stands; a damaged echo stays and
        // counts as other bytes.
        if (at != rest.end()) {
            reply.echo = true;
            rest.erase(at, at + static_cast<std::ptrdiff_t>(sent.size()));
        }
    }
    auto answer = std::make_unique<TPaczka>();
    FoundFrame found;
    if (FindAnswer(request, rest, *answer, found)) {
        reply.answer = std::move(answer);
        // With 13 bytes left and a frame of 12, one stray byte remains and the flag is set.
        reply.otherBytes = rest.size() > found.length;
    } else {
        reply.otherBytes = !rest.empty();
    }
    return reply;
}

// Defined here with the destructor because unique_ptr needs the complete TComPort, which the
// header only declares.
ProbePort::ProbePort() = default;

ProbePort::~ProbePort()
{
    Close();
}

bool ProbePort::Open(const QString& descriptor, uint32_t baud)
{
    Close();
    FPort = std::make_unique<serial::TComPort>();
    FPort->SetAutoReconnect(false);
    FPort->SetEventSynchronize({});
    FPort->SetErrMessageOn(false);
    FPort->SetPortData(descriptor);
    FPort->SetBaudRate(baud);
    FPort->SetDataBits(8);
    FPort->SetParity(serial::prNone);
    FPort->SetStopBits(serial::sbOneStopBit);
    FPort->SetFlowControl(serial::fcNone);
    FPort->Open();
    if (FPort->Connected()) {
        FError.clear();
        return true;
    }
    // The words are copied out before the port object is destroyed.
    FError = FPort->LastErrTekst();
    if (!FPort->LastErrorDetail().isEmpty())
        FError += QStringLiteral(": ") + FPort->LastErrorDetail();
    FPort.reset();
    return false;
}

void ProbePort::Close()
{
    if (FPort)
        FPort->Close();
    FPort.reset();
}

Reply ProbePort::Probe(const TPaczka& request, uint16_t timeoutMs, uint16_t lateMs)
{
    if (!FPort || !FPort->Connected())
        return {};
    const std::vector<uint8_t> sent = EncodeFrame(request, false);
    // Clears leftovers, such as a late reply to the previous probe, before the new request goes
    // out.
    FPort->PurgeIn();
    std::vector<uint8_t> received;
    if (FPort->Write(sent) != static_cast<int32_t>(sent.size()))
        return ReadReply(request, sent, received);

    // A frame still coming in when the time-out ends gets a little longer, as long as its
    // bytes keep coming; three time-outs at most.
    const auto timeout = std::chrono::milliseconds(std::max(timeoutMs, lateMs));
    const auto sentAt = ProbeClock::now();
    const auto last = sentAt + 3 * timeout;
    auto deadline = sentAt + timeout;
    constexpr auto kGrace = std::chrono::milliseconds(20);
    const int fd = FPort->PollHandle();
    uint8_t buf[512];
    for (;;) {
        const auto now = ProbeClock::now();
        if (now >= deadline)
            break;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            // The added millisecond keeps a remainder below 1 ms, cut to zero, from turning the
            // wait into a busy loop.
            const int ready = ::poll(&p, 1, static_cast<int>(wait.count()) + 1);
            // A hang-up with data still waiting goes on to the read, so the last bytes are not
            // lost.
            if ((ready < 0 && errno != EINTR) ||
                (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)))
                break; // the device went away
        } else {
            // A converter says nothing about arriving bytes without an event handler.
            std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(5)));
        }
        const int32_t n = FPort->Read(buf, sizeof buf);
        if (n <= 0) {
            if (!FPort->Connected())
                break;
            continue;
        }
        received.insert(received.end(), buf, buf + n);
        Reply reply = ReadReply(request, sent, received);
        if (reply.Answered()) {
            reply.delayMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(ProbeClock::now() - sentAt).count());
            return reply;
        }
        // With a 100 ms time-out, bytes at 40 ms leave the deadline at 100, bytes at 95 move it to
        // 115, and bytes at 290 are held to 300.
        deadline = std::clamp(ProbeClock::now() + kGrace, deadline, last);
    }
    // Each read was already checked for an answer, so this reply carries only the echo and
    // stray-byte flags.
    return ReadReply(request, sent, received);
}

} // namespace klv05::diagnostics
