// SPDX-License-Identifier: GPL-3.0-or-later
// The window program as main runs it, with what an operator does once it is
// on screen: record to a CSV file and poll every 50 ms. The stop signal test
// runs a copy of it in a folder with comm.set and a COM1 link to the
// simulator, and ends it with a signal.
// Usage: tq2296e-window-child CSV_FILE
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QPushButton>

#include "app/window_program.h"
#include "form/panel.h"
#include "ui/history_window.h"
#include "ui/main_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fputs("usage: tq2296e-window-child CSV_FILE\n", stderr);
        return 2;
    }
    int status = 0;
    const int exit = tq::app::RunWindowProgram({}, [&](tq::ui::MainWindow& window) {
        // "通讯记录…" from the window's menu opens the history window.
        auto* traffic = window.findChild<QAction*>(QStringLiteral("mnuTraffic"));
        tq::ui::HistoryWindow* history = nullptr;
        if (traffic) {
            traffic->trigger();
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QLatin1String("frmHistory")) {
                    history = static_cast<tq::ui::HistoryWindow*>(w);
                }
            }
        }
        if (!history || !history->StartRecording(args[1])) {
            std::fputs("cannot record\n", stderr);
            status = 3;
            QCoreApplication::exit(status);
            return;
        }
        auto* cycle = window.findChild<QPushButton*>(QStringLiteral("cmdOneM"));
        if (!window.Var().CommOK || !cycle) {
            std::fputs("the port did not open\n", stderr);
            status = 4;
            QCoreApplication::exit(status);
            return;
        }
        window.SetText(tq::form::Field::txtTimerSet, QStringLiteral("50"));
        cycle->click();
        std::puts("polling");
        std::fflush(stdout);
    });
    return status != 0 ? status : exit;
}
