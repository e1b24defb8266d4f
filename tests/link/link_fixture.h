#ifndef KLV05_TESTS_LINK_LINK_FIXTURE_H
#define KLV05_TESTS_LINK_LINK_FIXTURE_H

#include "pump_events.h"

#include "link/adris_link.h"
#include "serial/Comms.h"
#include "sim/bus.h"
#include "sim/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace klv05::protocol::test {
using namespace klv05::link;

using namespace std::chrono_literals;

// A device that answers command kBulk with `size` bytes (a 2-byte length above 255), so
// long answers can be sent in chunks.
class BulkDevice : public sim::Device
{
public:
    static constexpr uint8_t kBulk = 0x10;
    BulkDevice(uint8_t busAddress, uint16_t size) : Device(busAddress), FSize(size) {}

protected:
    sim::Reply Execute(const TPaczka& request, TPaczka& answer) override;

private:
    uint16_t FSize;
};

// Every OnAdrisEvent the link raised, in order, with the thread that raised it.
class EventLog
{
public:
    struct Entry
    {
        TQVAdrISEventSt ev;
        int32_t tag;
        uint16_t ileDanych;
        bool onMainThread;
    };
    void Attach(TQVAdrIS& link);
    std::vector<Entry> Entries() const;
    // Waits (serving the main thread's event loop) until `n` events arrived.
    bool WaitFor(size_t n, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex FLock;
    std::vector<Entry> FEntries;
};

// A simulated bus on a pty, a real port opened on it through the COM port map, and a link.
class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens `port` on the bus's pty; here a COM port through the port map.
    virtual void OpenPort(const QString& ptyPath);

    // A request to the module's program information (answered by every KLV05).
    static TPaczka ProgInfoRequest(uint8_t busAddress, int32_t tag = 0);
    // Frames the bus received so far.
    size_t FramesSeen() const;
    // Three exchanges with the module on an echoing line, the echo discarded: each is
    // answered.
    void ExpectEchoDiscarded();
    // Sends with waiting from a worker thread while the main thread serves its event loop.
    TQVAdrISEventSt SendFromWorker(const TPaczka& request, TPaczka& answer);

    sim::Bus bus;
    std::unique_ptr<serial::TComPort> port;
    std::unique_ptr<TQVAdrIS> link;
    EventLog events;
    int comNumber = 0;
};

using klv05::test::PumpEventsUntil;
using klv05::test::Slack;

} // namespace klv05::protocol::test

#endif
