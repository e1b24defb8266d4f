#ifndef KLV05_SIM_PTY_SPEED_H
#define KLV05_SIM_PTY_SPEED_H

// The speed the client set on the slave end of a pty, read at the master end (Linux gives
// the slave's termios there). Kept apart from sys_io.cpp because the kernel's termios2
// header and the C library's termios cannot share a translation unit.

#include <cstdint>

namespace klv05::sim {

// The output speed in baud; 0 when it cannot be read.
uint32_t PtyClientSpeed(int masterFd);

} // namespace klv05::sim

#endif
