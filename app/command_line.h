// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

namespace tq::app {

// The window's command line, looked at before anything touches the window
// system, so that it answers from a shell without a display: --help,
// --help-all (with the Qt options the program passes on) and --version are
// answered on standard output; an unknown option or a stray argument is
// refused on standard error. The Qt options themselves (-platform, -style,
// -session, ...) are left in place for QApplication.
//
// The exit status when the program is to end here (0, or 2 for bad usage);
// nothing when the window is to start.
std::optional<int> AnswerCommandLine(int argc, char** argv);

}  // namespace tq::app
