// SPDX-License-Identifier: GPL-3.0-or-later
// Cyclic polling of the simulated sensor, and the sensor going away and
// coming back while the tool polls.
#include <gtest/gtest.h>

#include "form/polling.h"
#include "form/startup.h"
#include "tests/e2e/tool_bench.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"

namespace {

const QString kPortError = QStringLiteral("打开串口出错，请确定串口是否已被占用");

class E2ePolling : public ToolBench
{
};

TEST_F(E2ePolling, HundredTicksAtFiftyMillisecondsAreAllAnswered)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    ASSERT_NO_FATAL_FAILURE(StartTool());
    ASSERT_NO_FATAL_FAILURE(StartPolling(50));
    // A tick flushes a reply that is still unread, as it would on a real line
    // whose reply takes longer than the period. The reply comes within a
    // millisecond, but a loaded machine can hold this process back for longer
    // than a period; so each tick first lets the previous reply in, and a
    // reply that never comes is a failure. The wait runs the event loop, so a
    // tick falling due meanwhile is dropped here: it would send a second
    // request straight after the first.
    bool waiting = false;
    panel.onTimer2 = [this, &waiting] {
        if (waiting) {
            return;
        }
        waiting = true;
        const int sent = panel.Text(Field::lblCounter).toInt() - 1;
        if (!WaitUntil([&] { return panel.Var().ErrCount >= 1 + sent; }, 5000)) {
            ADD_FAILURE() << "reply " << sent << " was not handled";
        }
        waiting = false;
        Timer2_Timer(panel, *port);
    };
    ASSERT_TRUE(WaitForText(Field::lblCounter, "101", 60000))
        << "ticks: " << panel.Text(Field::lblCounter).toStdString();
    cmdStopOnce_Click(panel);
    // Polling start set the event counter to 1; each reply is one event.
    ASSERT_TRUE(WaitForText(Field::lblErrCounter, "101"))
        << "events: " << panel.Text(Field::lblErrCounter).toStdString() << "\nsensor log:\n"
        << sensor.Log().toStdString();
    EXPECT_EQ(panel.Text(Field::lblCounter), "101");
    // The sensor logs a reply once it has written it, so the tool can have
    // handled the last reply before its log line has come; its request was
    // logged ahead of it.
    EXPECT_TRUE(sensor.WaitForLog("reply  ", 100)) << sensor.Log().toStdString();
    EXPECT_EQ(sensor.LogCount("request"), 100);
    EXPECT_EQ(sensor.LogCount("reply  "), 100);
    EXPECT_EQ(panel.Text(Field::txtState), kQueryReplyDump);
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");
    EXPECT_EQ(panel.Text(Field::txtValue1), "60.00");
    EXPECT_TRUE(panel.messages.empty());
}

TEST_F(E2ePolling, SensorGoingAwayAndComingBack)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor({"--vanish-after", "10"}));
    ASSERT_NO_FATAL_FAILURE(StartTool());
    ASSERT_NO_FATAL_FAILURE(StartPolling(50));

    ASSERT_TRUE(sensor.WaitForExit()) << sensor.Log().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return MessageCount(kPortError) > 0; }))
        << "ticks: " << panel.Text(Field::lblCounter).toStdString();
    EXPECT_FALSE(panel.Var().CommOK);
    EXPECT_FALSE(port->PortOpen());
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::NotConnected);
    EXPECT_EQ(sensor.LogCount("request"), 10);

    // The timer keeps ticking, but without CommOK the ticks neither count nor
    // send, so the message is not repeated; and the hung-up line raises no
    // further port events.
    const QString ticks = panel.Text(Field::lblCounter);
    const int events = panel.Var().ErrCount;
    ASSERT_TRUE(panel.TimerEnabled());
    SpinFor(300);  // several periods
    EXPECT_EQ(panel.Text(Field::lblCounter), ticks);
    EXPECT_EQ(panel.Var().ErrCount, events);
    EXPECT_EQ(MessageCount(kPortError), 1);

    // The sensor is back; the operator chooses the port again.
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    panel.SetText(Field::txtState, QString());
    panel.SetListIndex(List::Combo1, 0);
    Combo1_Click(panel, *port);
    EXPECT_TRUE(panel.Var().CommOK);
    EXPECT_TRUE(port->PortOpen());
    ASSERT_TRUE(WaitForText(Field::txtState, kQueryReplyDump)) << sensor.Log().toStdString();
    ASSERT_TRUE(sensor.WaitForLog("request", 3));
    EXPECT_GT(panel.Text(Field::lblCounter).toInt(), ticks.toInt());
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");
    EXPECT_EQ(MessageCount(kPortError), 1);
}

}  // namespace
