// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sensor-sim/options.h"
#include "sensor-sim/sensor.h"

namespace tq::sim {

// What goes on the line for the n-th request (counted from 1) instead of the
// sensor's reply, after the faults due at n: nothing at all, the reply cut
// short, with a wrong CRC, or with noise ahead of it. A reply that is empty
// (a broadcast write) stays empty.
Bytes WithFaults(const FaultSetup& faults, int n, Bytes reply);

// Whether the reply to the n-th request goes out lateByMs late.
bool RepliesLate(const FaultSetup& faults, int n);

// Whether the n-th request is the last one before the sensor goes away.
bool VanishesAfter(const FaultSetup& faults, int n);

}  // namespace tq::sim
