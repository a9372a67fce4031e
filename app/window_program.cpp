// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_program.h"

#include <cstdio>

#include <QApplication>

#include "app/stop_signals.h"
#include "app/version.h"
#include "link/line_choice.h"
#include "link/port_listing.h"
#include "link/settings_place.h"
#include "ui/app_icon.h"
#include "ui/language.h"
#include "ui/main_window.h"

namespace tq::app {

int RunWindowProgram(const WindowOptions& options,
                     const std::function<void(ui::MainWindow&)>& shown)
{
    QApplication::setApplicationName(QStringLiteral("tq2296e"));
    QApplication::setApplicationVersion(QString::fromLatin1(kTq2296eVersion));
    QApplication::setWindowIcon(ui::AppIcon());

    // A stop signal closes the window and ends the event loop, nested ones
    // (a message box open at the time) included; leaving this function then
    // closes the window's recording file and the port, as after closing the
    // window by hand. The handlers are in place before start-up, whose
    // message box runs an event loop of its own.
    ui::MainWindow* window = nullptr;
    StopSignals stop([&] {
        if (window) {
            window->close();
        }
        QCoreApplication::exit(0);
    });

    // comm.set, ports.map and the COMn links: beside the program, or for an
    // installed one in the user's configuration folder.
    const QString settingsDir = link::SettingsDirFor(QCoreApplication::applicationDirPath());
    // Before the window is made, so that start-up's message is in it too. A
    // language given on the command line is for this run; the menu's choice
    // is kept.
    if (!ui::UseLanguage(ui::StartupLanguage(options.language, settingsDir))) {
        std::fputs(
            "tq2296e: the English translation could not be loaded; the window is in Chinese\n",
            stderr);
    }
    // The system's serial ports are listed once for the whole of start-up
    // (the window's port list, then opening the port in comm.set), and live
    // again from its end.
    link::HeldPortListing listing(link::DefaultPortListing());
    listing.Hold();
    // A COM number reaches a serial device or, by ports.map, a line across
    // the network.
    link::LinePort port(settingsDir, listing);
    // Creating the window runs start-up; a start-up message is shown and
    // closed before the window appears, and the window is usable after it.
    ui::MainWindow mainWindow(port, settingsDir, {}, listing);
    mainWindow.RecordOnWriterThread();
    listing.Release();
    if (stop.Requested()) {
        return 0;
    }
    window = &mainWindow;
    mainWindow.show();
    if (shown) {
        shown(mainWindow);
    }
    return QApplication::exec();
}

}  // namespace tq::app
