#ifndef KLV05_TESTS_SERIAL_FAKE_UART_H
#define KLV05_TESTS_SERIAL_FAKE_UART_H

// A pty dressed as a UART. A pty has no modem lines, no transition counters, no FIFO and an
// output queue that is always empty; a program linking fake_uart.cpp answers those requests
// itself (its own ioctl()) for one pty device, from a state the test sets, and passes
// everything else on. Link it only into a program of its own, so that no other test runs
// with it.

#include "serial/Comms.h"
#include "serial/port_map.h"
#include "serial_test_support.h"

#include <QString>
#include <gtest/gtest.h>

#include <chrono>

namespace klv05::serial::test {

class FakeUart
{
public:
    // The pty behind `slavePath` gets the fake answers, as a UART without counters or a
    // FIFO size (those requests fail as on a pty) and with an empty output queue.
    explicit FakeUart(const QString& slavePath);
    ~FakeUart();
    FakeUart(const FakeUart&) = delete;
    FakeUart& operator=(const FakeUart&) = delete;

    // TIOCM_* bits. While the driver counts, each CTS or DSR bit that changes is counted,
    // and `ctsMore`/`dsrMore` besides (a pulse the lines no longer show; -1: a change not
    // counted yet). One step for the port's reads.
    void SetLines(int lines, int ctsMore = 0, int dsrMore = 0);
    // The driver counts CTS and DSR changes (TIOCGICOUNT answers).
    void SetCounting(bool on);
    // The transmit FIFO size the driver reports (TIOCGSERIAL); 0 refuses the request.
    void SetFifo(int bytes);
    // From the next look at the output queue (TIOCOUTQ) on, `bytes` are queued and go down
    // by one FIFO every `step`; a zero step never moves.
    void QueueDrains(int bytes, std::chrono::nanoseconds step);
};

// A port at COM7 on a pty dressed as a UART, its events logged; the fixture of the tests
// that drive a tty through FakeUart.
template <class Base = ::testing::Test>
class PortOnFakeUart : public Base
{
protected:
    void SetUp() override
    {
        TComPortMap::Global().SetOverrides(QStringLiteral("7=%1").arg(peer.SlavePath()));
        port.SetPortData(QStringLiteral("COM;7"));
        port.SetAutoReconnect(false);
        LogEvents(port, log);
    }
    void TearDown() override
    {
        port.Close();
        TComPortMap::Global().SetOverrides({});
    }

    PtyPeer peer;
    FakeUart uart{peer.SlavePath()};
    EventLog log;
    TComPort port;
};

} // namespace klv05::serial::test

#endif
