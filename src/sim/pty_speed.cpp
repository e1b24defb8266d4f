/*
 * Fetches the terminal settings with one TCGETS2 ioctl and returns their output speed.
 */
#include "sim/pty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace klv05::sim {

uint32_t PtyClientSpeed(int masterFd)
{
    termios2 t{};
    if (::ioctl(masterFd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}

} // namespace klv05::sim
