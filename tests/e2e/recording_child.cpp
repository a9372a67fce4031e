// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's core polling the simulated sensor every 50 ms on the real serial
// port, recording its readings to CSV: the process the recording test kills.
// Usage: tq2296e-recording-child PROGRAM_DIR CSV_FILE (comm.set and the COMn
// link in PROGRAM_DIR).
#include <cstdio>

#include <QCoreApplication>

#include "form/polling.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "link/serial_port.h"
#include "link/traffic_history.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fputs("usage: tq2296e-recording-child PROGRAM_DIR CSV_FILE\n", stderr);
        return 2;
    }
    SerialPort port(args[1]);
    MemoryPanel panel;
    TrafficHistory history;
    port.SetOnTraffic([&](const TrafficEvent& e) { history.Add(e); });
    if (!history.csv.Open(args[2])) {
        std::fprintf(stderr, "cannot record: %s\n", qPrintable(history.csv.Error()));
        return 3;
    }
    WirePort(panel, port);
    Form_Load(panel, port, args[1]);
    if (!panel.Var().CommOK) {
        std::fputs("the port did not open\n", stderr);
        return 4;
    }
    // A tick falling due before the previous reply is in is left out: on a
    // loaded machine it would flush that reply unread, and every reply the
    // sensor sends is to reach the file.
    panel.onTimer2 = [&] {
        if (panel.Var().ErrCount >= panel.Text(Field::lblCounter).toInt()) {
            Timer2_Timer(panel, port);
        }
    };
    panel.SetText(Field::txtTimerSet, QStringLiteral("50"));
    cmdOneM_Click(panel);
    std::puts("polling");
    std::fflush(stdout);
    return app.exec();
}
