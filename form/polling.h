#pragma once

namespace tq::link {
class Port;
}  // namespace tq::link

namespace tq::form {

class Panel;

// "循环": resets both counters and starts Timer2 at the typed period.
void cmdOneM_Click(Panel& panel);

// "停止": stops Timer2; the counters keep their values.
void cmdStopOnce_Click(Panel& panel);

// One Timer2 tick: counts and runs the measurement query while CommOK holds.
void Timer2_Timer(Panel& panel, link::Port& port);

}  // namespace tq::form
