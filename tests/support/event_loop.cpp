// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include "tests/support/layer_names.h"

namespace tq::test {

bool SpinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Wakes the waiting event loop regularly, so that conditions that are no
    // Qt event (bytes at a pseudo-terminal's master) are noticed too.
    QTimer tick;
    tick.setInterval(1);
    tick.start();
    for (;;) {
        if (done()) {
            return true;
        }
        if (clock.elapsed() >= timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void SpinFor(int ms)
{
    SpinUntil([] { return false; }, ms);
}

}  // namespace tq::test
