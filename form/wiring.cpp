// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/wiring.h"

#include "form/response_handler.h"
#include "link/port.h"

namespace tq::form {

void WirePort(Panel& panel, link::Port& port, std::function<void()> afterEvent)
{
    // Panel and port are captured by reference, so both must outlive the wiring; the after-step
    // runs only once the handler has finished.
    port.SetOnComm([&panel, &port, after = std::move(afterEvent)] {
        MSComm1_OnComm(panel, port);
        if (after) {
            after();
        }
    });
}

void UnwirePort(link::Port& port)
{
    // An empty callback ends the wiring.
    port.SetOnComm({});
}

}  // namespace tq::form
