// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/line_speed.h"

// termios2 comes from the kernel's headers, which clash with <termios.h>;
// this file therefore uses nothing else of the terminal interface.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tq::sim {

bool SetLineSpeed(int fd, int baud)
{
    struct termios2 tio = {};
    if (baud <= 0 || ioctl(fd, TCGETS2, &tio) != 0) {
        return false;
    }
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

int LineSpeed(int fd)
{
    struct termios2 tio = {};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        return 0;
    }
    return static_cast<int>(tio.c_ospeed);
}

}  // namespace tq::sim
