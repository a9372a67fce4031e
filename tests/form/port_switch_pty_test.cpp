// SPDX-License-Identifier: GPL-3.0-or-later
// Port selection moving the real serial port component from one open COM
// port to another. The component refuses another port number while a port is
// open, so selection has to close first: a selection that changed the number
// before closing would quietly reopen the old port.
#include <gtest/gtest.h>

#include "form/measurement_query.h"
#include "form/response_handler.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "link/serial_port.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/qt_printers.h"
#include "tests/support/settings_dir.h"
#include "tests/support/wire_frames.h"

namespace {

// Generous bound for bytes to cross a pseudo-terminal; a pass never waits it out.
constexpr int kWaitMs = 5000;

const QByteArray kRequest = QByteArray::fromHex("010300000002C40B");

TEST(PortSelectionOnPseudoTerminals, MovesTheLineFromOneOpenPortToTheOther)
{
    PseudoTerminal a;  // COM2
    PseudoTerminal b;  // COM5
    SettingsDir dir;
    ASSERT_TRUE(a.IsOpen());
    ASSERT_TRUE(b.IsOpen());
    ASSERT_FALSE(a.LinkInto(dir.Path(), QStringLiteral("COM2")).isEmpty());
    ASSERT_FALSE(b.LinkInto(dir.Path(), QStringLiteral("COM5")).isEmpty());
    dir.Put("2,9600\r\n");
    MemoryPanel panel;
    SerialPort port(dir.Path());
    WirePort(panel, port);
    Form_Load(panel, port, dir.Path());
    ASSERT_TRUE(port.PortOpen());
    ASSERT_EQ(port.CommPort(), 2);
    comDoOnce_Click(panel, port);
    ASSERT_EQ(a.Read(8, kWaitMs), kRequest);

    panel.SetListIndex(List::Combo1, 4);
    Combo1_Click(panel, port);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(port.CommPort(), 5);
    EXPECT_EQ(panel.Var().CommNum, 5);
    EXPECT_TRUE(panel.Var().CommOK);

    // The request reaches b, and a hears nothing more.
    comDoOnce_Click(panel, port);
    EXPECT_EQ(b.Read(8, kWaitMs), kRequest);
    EXPECT_EQ(a.Read(8, 0), QByteArray());

    // What a sends is no longer read; b's reply is shown.
    ASSERT_TRUE(a.Write(WithCrc("01030411941B58")));  // 45.00, 70.00
    ASSERT_TRUE(b.Write(WithCrc("01030409C41770")));  // 25.00, 60.00
    EXPECT_TRUE(SpinUntil([&] { return panel.Text(Field::txtValue1) != "0"; }, kWaitMs));
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");
    EXPECT_EQ(panel.Text(Field::txtValue1), "60.00");
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Connected);
}

}  // namespace
