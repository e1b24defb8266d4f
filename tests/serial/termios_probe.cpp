// Reads a tty's settings with the kernel's termios2 interface, for checking what the port set.

#include "serial_test_support.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace klv05::serial::test {

bool ReadTtyState(int fd, TtyState& s)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    s.iflag = t.c_iflag;
    s.oflag = t.c_oflag;
    s.cflag = t.c_cflag;
    s.lflag = t.c_lflag;
    s.vmin = t.c_cc[VMIN];
    s.vtime = t.c_cc[VTIME];
    s.vstart = t.c_cc[VSTART];
    s.vstop = t.c_cc[VSTOP];
    s.ispeed = t.c_ispeed;
    s.ospeed = t.c_ospeed;
    return true;
}

} // namespace klv05::serial::test
