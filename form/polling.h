// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

namespace tq::link {
class Port;
}  // namespace tq::link

namespace tq::form {

class Panel;

// "循环": resets both counters and starts Timer2 at the typed period.
void cmdOneM_Click(Panel& panel);

// "停止": stops Timer2; the counters keep their values.
void cmdStopOnce_Click(Panel& panel);

// What became of a tick.
enum class TickOutcome
{
    Ran,      // it ran its steps (whether or not they sent a query)
    Dropped,  // a tick or a message box was still open
    PutOff,   // a reply is arriving: run the tick again shortly
};

// One Timer2 tick: counts and runs the measurement query while CommOK holds.
// A tick falling while a reply has begun arriving and is not yet whole is put
// off: on a half-duplex bus its request would collide with the reply, and the
// query would flush the reply's first bytes. It runs once the reply is whole
// (and handled), or once the line has been quiet for as long as the reply
// takes on the wire. The caller runs a put-off tick again after a millisecond
// or two while Var().TickPutOff holds; a regular tick meanwhile is the same
// tick, not another. Once a put-off tick runs, Timer2 starts its period again
// from then.
TickOutcome Timer2_Timer(
    Panel& panel, link::Port& port,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace tq::form
