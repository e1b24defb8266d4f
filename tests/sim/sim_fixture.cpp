/*
 * Gives the simulator tests the master's side of a bus. SlavePort opens the pty slave, moves raw
 * bytes with poll() and deadlines, and builds whole exchanges from them: the request gets its
 * checksum, is encoded and written, and an AnswerDecoder says how many bytes to read next.
 * SimBusTest joins such a port to a Bus in the same process, so StartBus has to run before a test
 * uses the port.
 */
#include "sim_fixture.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace klv05::sim::test {

using Clock = std::chrono::steady_clock;

// Raw mode keeps the terminal layer from echoing, translating line ends or acting on control
// bytes, all of which would spoil binary frames. O_NOCTTY keeps the pty from becoming the test's
// controlling terminal. After a failed open FFd stays negative, which IsOpen reports.
SlavePort::SlavePort(const QString& path)
{
    FFd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd >= 0) {
        termios tio{};
        ::tcgetattr(FFd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(FFd, TCSANOW, &tio);
    }
}

SlavePort::~SlavePort()
{
    if (FFd >= 0)
        ::close(FFd);
}

// A write may take part of the bytes, so done advances until all are out. A full pty (EAGAIN) is
// waited on and tried again, and an interrupted call is repeated. Any other error is recorded as a
// test failure and the rest is dropped.
void SlavePort::Write(const std::vector<uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(FFd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{FFd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else if (n < 0 && errno != EINTR) {
            ADD_FAILURE() << "write to the pty slave failed, errno " << errno;
            return;
        }
    }
}

void SlavePort::Write(const QByteArray& bytes)
{
    Write(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

QByteArray SlavePort::Read(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    QByteArray out;
    while (static_cast<std::size_t>(out.size()) < count) {
        // The cast cuts off fractions, so 0.4 ms left counts as 0. The + 1 in the poll below makes
        // that a 1 ms wait instead of a busy loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            break;
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0 || !(p.revents & POLLIN))
            continue;
        char buf[4096];
        // Asking for no more than is missing leaves later bytes in the pty for the next read.
        const ssize_t n = ::read(FFd, buf, std::min(sizeof buf, count - static_cast<std::size_t>(out.size())));
        if (n > 0)
            out.append(buf, n);
    }
    return out;
}

// Relies on O_NONBLOCK: with nothing queued read() fails at once and ends the loop.
QByteArray SlavePort::ReadNow()
{
    QByteArray out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(FFd, buf, sizeof buf)) > 0)
        out.append(buf, n);
    return out;
}

// poll() reports POLLHUP without being asked for it. Unread input also ends the wait, and then the
// result is false, so drain the port first.
bool SlavePort::WaitHangUp(std::chrono::milliseconds timeout)
{
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLHUP);
}

std::optional<protocol::TPaczka> SlavePort::Exchange(protocol::TPaczka request,
                                                     std::chrono::milliseconds timeout)
{
    // The request is a by-value copy, so the caller's packet keeps its checksum field. The
    // checksum must be set before the frame is encoded.
    request.UstawCrc();
    Write(protocol::EncodeFrame(request, false));

    protocol::AnswerDecoder decoder;
    decoder.Start(request, true, false);
    const auto deadline = Clock::now() + timeout;
    while (!decoder.Complete()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            return std::nullopt;
        const QByteArray bytes = Read(decoder.Needed() - decoder.Count(), left);
        decoder.Feed({reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
    }
    auto answer = std::make_optional<protocol::TPaczka>();
    decoder.Decode(*answer);
    return answer;
}

std::optional<protocol::TPaczka> SlavePort::ExchangeRetrying(const protocol::TPaczka& request,
                                                             int transmissions,
                                                             std::chrono::milliseconds timeout)
{
    // The flush drops a late answer to an earlier try, which would otherwise be decoded as the
    // answer to this one. With the defaults, silence costs about 3 x 300 ms.
    for (int i = 0; i < transmissions; ++i) {
        ::tcflush(FFd, TCIFLUSH);
        if (auto answer = Exchange(request, timeout))
            return answer;
    }
    return std::nullopt;
}

// ASSERT returns from this function alone, so after a failure the calling test goes on unless it
// checks for one.
void SimBusTest::StartBus()
{
    SimError error = SimError::Ok;
    const QString path = bus.Start(&error);
    ASSERT_FALSE(path.isEmpty()) << toString(error).toStdString();
    port = std::make_unique<SlavePort>(path);
    ASSERT_TRUE(port->IsOpen());
}

protocol::TQVAdrISEventSt SimBusTest::Classify(const protocol::TPaczka& request,
                                               const std::optional<protocol::TPaczka>& answer) const
{
    // Stands in for the answer on a timeout, as ClassifyExchange takes a packet in either case.
    static const protocol::TPaczka none{};
    return protocol::ClassifyExchange(request,
                                      answer ? protocol::ReceptionEnd::Complete : protocol::ReceptionEnd::TimedOut,
                                      answer ? *answer : none, protocol::TQVAdrISAdresRcv::arUstNajstarszyBit);
}

// The count runs from the start of the bus, so frames sent earlier in the test are part of it.
bool SimBusTest::WaitFrames(uint64_t frames)
{
    return bus.WaitFor([frames](const BusCounters& c) { return c.frames >= frames; }, 5000ms);
}

} // namespace klv05::sim::test
