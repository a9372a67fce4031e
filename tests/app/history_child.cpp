// SPDX-License-Identifier: GPL-3.0-or-later
// The window program as main runs it (linking what tq2296e links, so not the
// history window's library), with the operator opening the history window by
// "通讯记录…", the entry Ctrl+H triggers. Prints whether Qt Charts was loaded
// before and after, and what opened: "opened" for the history window, or
// "message: TEXT" for a message box, which it closes. The history library
// test runs copies of it in folders with and without the library.
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include "app/window_program.h"
#include "ui/main_window.h"

namespace {

bool ChartsLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6Charts");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int status = 5;  // nothing opened
    const int exit = tq::app::RunWindowProgram({}, [&](tq::ui::MainWindow& window) {
        std::printf("charts_before=%d\n", ChartsLoaded() ? 1 : 0);
        auto* look = new QTimer(&window);
        QObject::connect(look, &QTimer::timeout, &window, [&status] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                std::printf("message: %s\n", qPrintable(box->text()));
                box->close();
                status = 0;
                // The box may have been opened before the program's own event
                // loop began: end that one, once it runs.
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
                return;
            }
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QLatin1String("frmHistory") && w->isVisible()) {
                    std::printf("opened\ncharts_after=%d\n", ChartsLoaded() ? 1 : 0);
                    status = 0;
                    QCoreApplication::exit(0);
                    return;
                }
            }
        });
        look->start(20);
        QTimer::singleShot(20000, &window, [] { QCoreApplication::exit(5); });
        if (auto* traffic = window.findChild<QAction*>(QStringLiteral("mnuTraffic"))) {
            traffic->trigger();
        }
    });
    std::fflush(stdout);
    return status != 0 ? status : exit;
}
