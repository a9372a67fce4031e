// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/stop_signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tq::app {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end for the handler; one StopSignals at a time.
volatile sig_atomic_t gWriteEnd = -1;
struct sigaction gBefore[3];

extern "C" void OnStopSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a stop; nothing is lost by not adding one.
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &number, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> stop) : stop_(std::move(stop))
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe the signals keep their default: they end the
        // program at once, as before.
        std::fprintf(stderr, "tq2296e: cannot catch stop signals: %s\n", std::strerror(errno));
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    gWriteEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { Take(); });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts go on: a write to the recording file is
    // finished, not cut off.
    action.sa_flags = SA_RESTART;
    for (int k = 0; k < 3; ++k) {
        ::sigaction(kStopSignals[k], &action, &gBefore[k]);
    }
}

StopSignals::~StopSignals()
{
    if (pipe_[0] < 0) {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        ::sigaction(kStopSignals[k], &gBefore[k], nullptr);
    }
    gWriteEnd = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

bool StopSignals::Requested()
{
    if (!requested_ && pipe_[0] >= 0) {
        unsigned char number = 0;
        requested_ = ::read(pipe_[0], &number, 1) == 1;
    }
    return requested_;
}

void StopSignals::Take()
{
    unsigned char numbers[64];
    while (::read(pipe_[0], numbers, sizeof numbers) > 0) {
    }
    if (requested_) {
        return;
    }
    requested_ = true;
    stop_();
}

}  // namespace tq::app
