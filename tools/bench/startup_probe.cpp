// SPDX-License-Identifier: GPL-3.0-or-later
// tq2296e-startup-probe: the window program as app/main.cpp starts it, with
// the steady clock printed at each step of its start-up (startup_stamps.h),
// for tq2296e-bench --only startup. It links what tq2296e links, so it loads
// the same libraries; the one step added is resolving the window's fonts
// before the window is made, which the window would otherwise do while it is
// built and first painted.
#include <QApplication>
#include <QWidget>

#include "app/command_line.h"
#include "app/window_program.h"
#include "tools/bench/startup_stamps.h"
#include "ui/main_window.h"

int main(int argc, char** argv)
{
    startup::Stamp("main_ns");
    tq::app::WindowOptions options;
    if (const auto status = tq::app::AnswerCommandLine(argc, argv, &options)) {
        return *status;
    }
    QApplication app(argc, argv);
    startup::Stamp("application_ns");
    startup::ResolveWindowFonts();
    return tq::app::RunWindowProgram(options, [](tq::ui::MainWindow& window) {
        startup::AfterShown(window, [&window] { window.close(); });
    });
}
