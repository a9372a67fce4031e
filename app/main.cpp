#include <QApplication>

#include "link/serial_port.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(tq::ui::AppIcon());

    // comm.set and the COMn links live next to the program.
    const QString programDir = QCoreApplication::applicationDirPath();
    tq::link::SerialPort port(programDir);
    // Creating the window runs start-up; a start-up message is shown and
    // closed before the window appears, and the window is usable after it.
    tq::ui::MainWindow window(port, programDir);
    window.show();
    return app.exec();
}
