// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/request_line.h"

#include <poll.h>

namespace tq::link {

bool RequestLine::Stopped() const
{
    if (stopFd_ < 0) {
        return false;
    }
    // A zero timeout only checks for readability; it never waits.
    pollfd stop{stopFd_, POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
}

}  // namespace tq::link
