#ifndef KLV05_SERIAL_TTY_SPEED_H
#define KLV05_SERIAL_TTY_SPEED_H

// Backend-private: any line speed on a tty (the kernel's termios2 interface). Kept apart from
// tty_port.cpp because the kernel's termios header and the C library's cannot share a
// translation unit.

#include <cstdint>

namespace klv05::serial {

// Sets both directions to `baud`; 0 or the errno of the failure.
int SetTtySpeed(int fd, uint32_t baud);
// The output speed the tty holds; 0 or the errno of the failure.
int GetTtySpeed(int fd, uint32_t& baud);

} // namespace klv05::serial

#endif
