// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>

#include "app/command_line.h"
#include "app/window_program.h"
#include "ui/window_system.h"

int main(int argc, char** argv)
{
    // --help and --version answer, and a wrong option is refused, before any
    // window system is touched, so that the program can be checked from a
    // shell without a display.
    tq::app::WindowOptions options;
    if (const auto status = tq::app::AnswerCommandLine(argc, argv, &options)) {
        return *status;
    }
    tq::ui::PrepareWindowSystem();
    QApplication app(argc, argv);
    return tq::app::RunWindowProgram(options);
}
