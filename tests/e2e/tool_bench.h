// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "link/line_choice.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/simulator_process.h"

// The tool's core on the real serial port component against the simulated
// sensor: a program folder with comm.set and a COMn link to the simulator's
// pseudo-terminal, the in-memory panel, and the port's events wired to the
// response handler as the window wires them.
class ToolBench : public ::testing::Test
{
protected:
    ToolBench();
    ~ToolBench() override;

    void SetUp() override;
    void TearDown() override;

    // Starts the sensor with its link at programDir/COMn. Use with
    // ASSERT_NO_FATAL_FAILURE.
    void StartSensor(const QStringList& options = {}, int n = 1);
    // Writes comm.set ("n,rate" and CR LF), creates the port and runs start-up.
    void StartTool(int n = 1, int rate = 9600);
    // Starts polling at the given period, Timer2 ticking into Timer2_Timer.
    void StartPolling(int periodMs);

    // Spins the event loop until the condition holds.
    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
    bool WaitForText(Field f, const QString& text, int timeoutMs = 10000);
    // How often the operator has been shown this message.
    int MessageCount(const QString& text) const;

    QString ProgramDir() const;

    QTemporaryDir dir;
    MemoryPanel panel;
    // The window's port: COMn reaches a serial device or, by ports.map, a
    // line across the network.
    std::unique_ptr<LinePort> port;
    SimulatorProcess sensor;
};

// Response dumps as the tool shows them, of replies the default sensor gives
// (address 1, 25.00 and 60.00).
inline const QString kQueryEcho = QStringLiteral("01 03 00 00 00 02 C4 0B ");
inline const QString kQueryReplyDump = QStringLiteral(" 01 03 04 09 C4 17 70 B6 46");
