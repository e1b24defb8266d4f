/*
 * Reads and sets a tty's speed as a plain number through the kernel's termios2 ioctls, starting
 * from the current settings so that everything but the speed stays as it was.
 */
#include "serial/tty_speed.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace klv05::serial {

int SetTtySpeed(int fd, uint32_t baud)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    t.c_cflag &= ~CBAUD;
    // BOTHER makes the kernel take the rate from c_ospeed rather than from a fixed speed code.
    t.c_cflag |= BOTHER;
    t.c_cflag &= ~(CBAUD << IBSHIFT); // input speed follows c_ispeed as given
    t.c_cflag |= BOTHER << IBSHIFT;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

int GetTtySpeed(int fd, uint32_t& baud)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    baud = t.c_ospeed;
    return 0;
}

} // namespace klv05::serial
