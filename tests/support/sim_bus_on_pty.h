#ifndef KLV05_TESTS_SUPPORT_SIM_BUS_ON_PTY_H
#define KLV05_TESTS_SUPPORT_SIM_BUS_ON_PTY_H

// The simulated bus as the link, master, programmer and window tests drive it: started on a
// pty, reached through a COM number of the test's own, opened by a real port.

#include "serial/Comms.h"
#include "sim/bus.h"

#include <QString>

#include <memory>

namespace klv05::test {

// Starts `bus` on a new pty; its path, or empty with a test failure that says why.
QString StartOnPty(sim::Bus& bus);

// A port on COMn, opened, that does not reconnect by itself (the test decides when the line
// comes back); a test failure with the port's error text when it does not connect.
std::unique_ptr<serial::TComPort> OpenComPort(int number);

} // namespace klv05::test

#endif
