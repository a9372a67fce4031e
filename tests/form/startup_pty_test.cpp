// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "form/measurement_query.h"
#include "form/response_handler.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "link/serial_port.h"
#include "protocol/frame_codec.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/qt_printers.h"
#include "tests/support/settings_dir.h"
#include "tests/support/wire_frames.h"

namespace {

// Generous bounds for the bytes to cross the pseudo-terminal; a pass never
// waits for them.
constexpr int kWaitMs = 5000;

// The program started beside a comm.set naming COM3, where COM3 is a link to
// a pseudo-terminal that plays the sensor.
class StartupOnAPseudoTerminal : public ::testing::Test
{
protected:
    // Order matters: the COM3 link and comm.set must exist before Form_Load, which reads the file
    // and opens the port it names. WirePort runs first, so start-up acts on a port that is already
    // wired to the panel.
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsOpen());
        // LinkInto gives an empty path when it fails. The name COM3 matches the port number 3 in
        // the settings line below.
        ASSERT_FALSE(pty.LinkInto(dir.Path(), QStringLiteral("COM3")).isEmpty());
        // One line: port 3, rate 9600, ended by CR LF.
        dir.Put("3,9600\r\n");
        WirePort(panel, port);
        Form_Load(panel, port, dir.Path());
    }

    PseudoTerminal pty;
    // dir is declared before port because members are built in declaration order, and port's
    // initialiser reads dir.Path().
    SettingsDir dir;
    MemoryPanel panel;
    SerialPort port{dir.Path()};
};

TEST_F(StartupOnAPseudoTerminal, OpensThePortTheSettingsFileNames)
{
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_TRUE(port.PortOpen());
    EXPECT_TRUE(panel.Var().CommOK);
    EXPECT_EQ(port.CommPort(), 3);
    // List indices are the port number minus one, so COM3 is index 2.
    EXPECT_EQ(panel.ListIndex(List::Combo1), 2);
    // The rate is checked on the sensor's side of the pseudo-terminal, not on the port object.
    EXPECT_EQ(pty.SlaveBaudRate(), 9600);
}

TEST_F(StartupOnAPseudoTerminal, AQueryReachesTheSensorAndItsReplyTheDisplay)
{
    ASSERT_TRUE(port.PortOpen());
    comDoOnce_Click(panel, port);
    // The query is sent as eight bytes, compared as spaced lowercase hex.
    EXPECT_EQ(pty.Read(8, kWaitMs).toHex(' '), "01 03 00 00 00 02 c4 0b");

    // WithCrc appends the CRC to the reply, so the handler accepts it as a whole measurement
    // reply.
    ASSERT_TRUE(pty.Write(WithCrc("01030409C41770")));
    // The reply arrives through the event loop, so the loop spins until the second field leaves
    // its initial "0" or kWaitMs runs out.
    EXPECT_TRUE(SpinUntil([this] { return panel.Text(txtValue(1)) != "0"; }, kWaitMs));
    EXPECT_EQ(panel.Text(txtValue(0)), "25.00");
    EXPECT_EQ(panel.Text(txtValue(1)), "60.00");
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Connected);
}

TEST_F(StartupOnAPseudoTerminal, SaveReopensAtTheChosenRateAndStoresIt)
{
    // Combo2 index 3 is 19200.
    panel.SetListIndex(List::Combo2, 3);
    // A save closes the port, reopens it at the chosen rate and rewrites comm.set.
    cmdCom_Click(panel, port, dir.Path());

    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(pty.SlaveBaudRate(), 19200);
    EXPECT_EQ(dir.Contents(), "3,19200\r\n");
    ASSERT_EQ(panel.messages.size(), 1u);
    EXPECT_EQ(panel.messages[0].text, "串口设置保存成功");
}

}  // namespace
