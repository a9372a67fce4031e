// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include "app/command_line.h"

namespace tq::ui {
class MainWindow;
}  // namespace tq::ui

namespace tq::app {

// The window program once its command line is answered and its QApplication
// made: the port (a serial device or, by ports.map, a line across the
// network) with the settings folder for the program's own
// folder, the window (whose start-up opens the port in comm.set), and the
// event loop until the window is closed or a stop signal comes; a stop signal
// ends it as closing the window does. Returns the program's exit status.
//
// `shown` runs once the window is on screen: a test uses it to start what an
// operator would (polling, recording) before it sends a signal.
int RunWindowProgram(const WindowOptions& options = {},
                     const std::function<void(ui::MainWindow&)>& shown = {});

}  // namespace tq::app
