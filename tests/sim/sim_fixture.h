#ifndef KLV05_TESTS_SIM_SIM_FIXTURE_H
#define KLV05_TESTS_SIM_SIM_FIXTURE_H

#include "sim/bus.h"

#include "protocol/frame_codec.h"
#include "protocol/paczka.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace klv05::sim::test {

using namespace std::chrono_literals;

// The master's end of a simulated bus: the pty slave opened raw and non-blocking, with
// reads that wait in poll() up to a deadline.
class SlavePort
{
public:
    explicit SlavePort(const QString& path);
    ~SlavePort();
    bool IsOpen() const { return FFd >= 0; }

    void Write(const std::vector<uint8_t>& bytes);
    void Write(const QByteArray& bytes);
    // Up to `count` bytes, waiting at most `timeout` for them all.
    QByteArray Read(std::size_t count, std::chrono::milliseconds timeout);
    // Whatever is there right now.
    QByteArray ReadNow();
    // Waits up to `timeout` for POLLHUP.
    bool WaitHangUp(std::chrono::milliseconds timeout);

    // Sends the request (crc computed here) and decodes one answer with the master's
    // rules; nothing when it does not complete in time.
    std::optional<protocol::TPaczka> Exchange(protocol::TPaczka request,
                                              std::chrono::milliseconds timeout = 2000ms);

    // As the master's link does it: up to `transmissions` tries of `timeout` each, the
    // input purged before each.
    std::optional<protocol::TPaczka> ExchangeRetrying(const protocol::TPaczka& request,
                                                      int transmissions = 3,
                                                      std::chrono::milliseconds timeout = 300ms);

private:
    int FFd = -1;
};

// A started bus with its slave end open.
class SimBusTest : public ::testing::Test
{
protected:
    void StartBus();
    // The result the master's link would report for one exchange.
    protocol::TQVAdrISEventSt Classify(const protocol::TPaczka& request,
                                       const std::optional<protocol::TPaczka>& answer) const;
    // Waits until the bus has taken `frames` frames in total.
    bool WaitFrames(uint64_t frames);

    Bus bus;
    std::unique_ptr<SlavePort> port;
};

} // namespace klv05::sim::test

#endif
