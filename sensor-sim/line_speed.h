// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tq::sim {

// Line speed of a terminal in baud, any rate the driver takes (not only the
// classic table of B9600 and friends): the service tool offers 14400.
bool SetLineSpeed(int fd, int baud);
// 0 when it cannot be read.
int LineSpeed(int fd);

}  // namespace tq::sim
