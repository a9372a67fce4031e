// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tq::app {

// SIGTERM, SIGINT and SIGHUP (kill, systemctl stop, Ctrl-C in the terminal
// that started the program, a logout) end the program from its event loop
// instead of killing it where it stands. A signal handler may do next to
// nothing safely, so it only writes the signal's number into a pipe; a
// notifier on the pipe runs `stop` on the next turn of the event loop, between
// two handlers of the program, never inside one: a reply is never cut off
// half-way into the recording file, and leaving main closes the port (and
// with it its exclusive hold on the device) as closing the window does.
//
// Signals that come while no event loop runs wait in the pipe; Requested()
// tells whether one came, for code that runs before the main event loop.
// `stop` runs once, however many signals follow.
class StopSignals
{
public:
    // Installs the handlers; needs the application object.
    explicit StopSignals(std::function<void()> stop);
    // Puts back the handlers that were there before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a stop signal has come, delivered by the event loop or still
    // waiting in the pipe.
    bool Requested();

private:
    void Take();

    std::function<void()> stop_;
    bool requested_ = false;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tq::app
