#ifndef KLV05_BENCH_PEER_MODBUS_H
#define KLV05_BENCH_PEER_MODBUS_H

#include "bench_stats.h"

#include <string>

namespace klv05::bench {

// The reference stack: a Modbus RTU master in this process reading 8 holding registers
// from a Modbus RTU slave that runs in a child process on the other end of a pty.
// Fills `error` and returns no latencies when the run cannot be set up.
RunFigures RunModbusPeer(int exchanges, std::string& error);

} // namespace klv05::bench

#endif
