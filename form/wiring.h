// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace tq::link {
class Port;
}  // namespace tq::link

namespace tq::form {

class Panel;

// Wires a panel and a port together: every port event runs the response
// handler on the panel. The window, the tools and the tests all connect this
// way. Both must outlive the wiring; UnwirePort ends it. afterEvent, when
// given, runs after the handler for each event (the window paints then).
void WirePort(Panel& panel, link::Port& port, std::function<void()> afterEvent = {});
void UnwirePort(link::Port& port);

}  // namespace tq::form
