// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/support/wire_frames.h"

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "link/serial_port.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/settings_dir.h"

// Bounds for bytes to cross the pseudo-terminal; a passing test never waits
// them out.
inline constexpr int kLineWaitMs = 5000;

// The program as an operator runs it, on a real serial port component whose
// COM3 is a pseudo-terminal where the test plays the sensor: started from a
// comm.set naming COM3 at 9600, with port events going to the response
// handler and Timer2 ticks to the polling tick.
class PtyStation
{
public:
    // COM3 links to the pseudo-terminal from the start.
    PtyStation();

    // Runs start-up from a comm.set holding these bytes (none for nullopt).
    void Start(const std::optional<QByteArray>& settings = QByteArray("3,9600\r\n"));

    // "单次", and the request as it reached the sensor (empty if none came).
    QByteArray Query();
    // The sensor sends these bytes; then waits until the port component holds
    // them or has raised its event, so that whatever they cause has happened.
    void Send(const QByteArray& bytes);

    // The sensor's line goes away (adapter unplugged); waits until the port
    // component has noticed.
    void Unplug();
    // A new device behind the same COM3 link (adapter plugged in again).
    void Plug();
    // The operator chooses COM3 in the port list again.
    void ChooseCom3();

    int PortEvents() const;

    SettingsDir dir;
    std::unique_ptr<PseudoTerminal> pty;
    MemoryPanel panel;
    SerialPort port;

private:
    int events_ = 0;
};

// A measurement reply from address 1 with these two registers and its CRC.
QByteArray Reply(int temperature, int humidity);

// What a query on a port that is not open tells the operator.
std::vector<ShownMessage> PortErrorMessage();
