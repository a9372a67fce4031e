// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "ui/language.h"

namespace tq::app {

// The window's command line, looked at before anything touches the window
// system, so that it answers from a shell without a display: --help,
// --help-all (with the Qt options the program passes on) and --version are
// answered on standard output; an unknown option or a stray argument is
// refused on standard error. The Qt options themselves (-platform, -style,
// -session, ...) are left in place for QApplication.
//
// The exit status when the program is to end here (0, or 2 for bad usage);
// nothing when the window is to start, with what the command line asks of
// it in `options`.
struct WindowOptions
{
    std::optional<ui::Language> language;  // for this run only (--language)
};
std::optional<int> AnswerCommandLine(int argc, char** argv, WindowOptions* options = nullptr);

}  // namespace tq::app
