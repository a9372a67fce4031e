// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include "tests/support/layer_names.h"

namespace tq::test {

// Runs the Qt event loop of the calling thread (timers, serial port
// notifications, queued calls) until done() holds or timeoutMs have passed;
// returns whether done() held. done() is checked before the first turn, so a
// condition that already holds returns at once. The wait does not burn the
// processor: between turns the thread sleeps until an event or a short tick.
bool SpinUntil(const std::function<bool()>& done, int timeoutMs);

// Runs the event loop for ms milliseconds.
void SpinFor(int ms);

}  // namespace tq::test
