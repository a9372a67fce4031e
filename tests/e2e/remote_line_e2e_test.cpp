// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's core reaching the simulated sensor across the network: Debian's
// ser2net serves the simulator's pseudo-terminal on a loopback port, raw and
// as a telnet port with RFC 2217, and ports.map names it as COM1.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "form/device_commands.h"
#include "form/measurement_query.h"
#include "form/polling.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "tests/e2e/tool_bench.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/ser2net_process.h"

namespace {

const QString kPortError = QStringLiteral("打开串口出错，请确定串口是否已被占用");

using Mode = Ser2netProcess::Mode;

class E2eRemoteLine : public ToolBench, public ::testing::WithParamInterface<Mode>
{
protected:
    void SetUp() override
    {
        ToolBench::SetUp();
        if (!Ser2netProcess::Installed()) {
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps test)";
        }
    }

    void TearDown() override
    {
        ToolBench::TearDown();
        ser2net.Stop();
    }

    // The sensor on a pseudo-terminal that no COM number reaches directly,
    // ser2net serving it, and ports.map giving COM1 to ser2net's port.
    void StartRemoteSensor(const QStringList& options = {})
    {
        ASSERT_TRUE(sensor.Start(dir.filePath(QStringLiteral("sensor-line")), options))
            << sensor.Error().toStdString();
        ASSERT_TRUE(ser2net.Start(GetParam(), sensor.DevicePath()))
            << ser2net.Error().toStdString();
        QFile map(dir.filePath(QStringLiteral("ports.map")));
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        map.write(QStringLiteral("COM1=%1\n").arg(ser2net.Address()).toUtf8());
    }

    void WaitForDump(const QString& dump)
    {
        ASSERT_TRUE(WaitForText(Field::txtState, dump))
            << "shown: " << panel.Text(Field::txtState).toStdString() << "\nsensor log:\n"
            << sensor.Log().toStdString();
    }

    // Every frame the sensor took, as it logged them, in order; a frame it
    // could not read (stray Telnet bytes, a wrong rate) is listed as such.
    QStringList SensorFrames()
    {
        static const QRegularExpression line(QStringLiteral("^\\s*[0-9.]+ (.*)$"));
        QStringList frames;
        for (const QString& l : sensor.Log().split(QLatin1Char('\n'))) {
            const QString what = line.match(l).captured(1).trimmed();
            if (what.startsWith(QStringLiteral("request"))) {
                frames << what.mid(7).trimmed();
            } else if (what.startsWith(QStringLiteral("ignored")) ||
                       what.startsWith(QStringLiteral("not understood"))) {
                frames << what;
            }
        }
        return frames;
    }

    // Sends what the click sends and notes the frame the tool shows as sent.
    void Sent()
    {
        sent << panel.Text(Field::txtCommand).trimmed();
    }

    Ser2netProcess ser2net;
    QStringList sent;
};

// Measurement, address change and calibration through the remote line: the
// frames that reach the sensor are exactly the ones the tool sent, nothing
// added, nothing lost.
TEST_P(E2eRemoteLine, CommandsReachTheSensorFrameForFrame)
{
    ASSERT_NO_FATAL_FAILURE(StartRemoteSensor());
    ASSERT_NO_FATAL_FAILURE(StartTool());

    comDoOnce_Click(panel, *port);
    Sent();
    ASSERT_NO_FATAL_FAILURE(WaitForDump(kQueryReplyDump));
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");

    panel.SetText(Field::txtSetID0, "1");
    panel.SetText(Field::txtSetID1, "7");
    cmdChangeID_Click(panel, *port);
    Sent();
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 07 06 0B 00 00 07 CA 4A"));
    ASSERT_TRUE(sensor.WaitForLog("address is now 7"));

    comDoOnce_Click(panel, *port);
    Sent();
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 07 03 04 09 C4 17 70 D0 46"));

    // The correction's frame holds 0xFF: on the telnet line it goes doubled.
    panel.SetText(Field::txtsetValue0, "-80");
    cmdSet_Click(panel, *port, 0);
    Sent();
    EXPECT_EQ(sent.back(), "FA 06 0A 00 FF B0 DF DD");
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 07 06 0A 00 FF B0 CA 30"));

    comDoOnce_Click(panel, *port);
    Sent();
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 07 03 04 09 74 17 70 D1 A1"));
    EXPECT_EQ(panel.Text(Field::txtValue0), "24.20");

    EXPECT_EQ(SensorFrames(), sent);
    EXPECT_TRUE(panel.messages.empty());
}

TEST_P(E2eRemoteLine, PollingAnswersEveryTick)
{
    ASSERT_NO_FATAL_FAILURE(StartRemoteSensor());
    ASSERT_NO_FATAL_FAILURE(StartTool());
    ASSERT_NO_FATAL_FAILURE(StartPolling(50));
    ASSERT_TRUE(sensor.WaitForLog("reply", 20)) << sensor.Log().toStdString();
    panel.SetTimerEnabled(false);
    const QStringList frames = SensorFrames();
    ASSERT_GE(frames.size(), 20);
    for (const QString& f : frames) {
        EXPECT_EQ(f, kQueryEcho.trimmed());
    }
    EXPECT_EQ(panel.Text(Field::txtValue1), "60.00");
    EXPECT_TRUE(panel.messages.empty());
}

// ser2net stopped mid-poll is an unplugged adapter: one message, the window
// stays usable, and choosing the port again once it is back reconnects.
TEST_P(E2eRemoteLine, ServerStoppedMidPollAndBack)
{
    ASSERT_NO_FATAL_FAILURE(StartRemoteSensor());
    ASSERT_NO_FATAL_FAILURE(StartTool());
    ASSERT_NO_FATAL_FAILURE(StartPolling(50));
    ASSERT_TRUE(sensor.WaitForLog("reply", 5));

    ser2net.Stop();
    ASSERT_TRUE(WaitUntil([&] { return MessageCount(kPortError) > 0; }, 8000));
    EXPECT_FALSE(panel.Var().CommOK);
    EXPECT_FALSE(port->PortOpen());
    SpinFor(300);
    EXPECT_EQ(MessageCount(kPortError), 1);

    ASSERT_TRUE(ser2net.Start(GetParam(), sensor.DevicePath())) << ser2net.Error().toStdString();
    const int before = sensor.LogCount("reply");
    panel.SetText(Field::txtState, QString());
    panel.SetListIndex(List::Combo1, 0);
    Combo1_Click(panel, *port);
    EXPECT_TRUE(panel.Var().CommOK);
    ASSERT_TRUE(WaitForText(Field::txtState, kQueryReplyDump)) << sensor.Log().toStdString();
    ASSERT_TRUE(sensor.WaitForLog("reply", before + 3));
    EXPECT_EQ(MessageCount(kPortError), 1);
}

// A remote entry whose server is not there opens as a local port that is
// not there does: the same messages, the window left usable.
TEST_P(E2eRemoteLine, ServerNotThereAtStartUpGivesTheLocalMessages)
{
    auto startUp = [&](const QString& portsMap) {
        QFile settings(dir.filePath(QStringLiteral("comm.set")));
        EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("1,9600\r\n");
        settings.close();
        QFile map(dir.filePath(QStringLiteral("ports.map")));
        EXPECT_TRUE(map.open(QIODevice::WriteOnly));
        map.write(portsMap.toUtf8());
        map.close();
        panel.messages.clear();
        port = std::make_unique<LinePort>(ProgramDir());
        WirePort(panel, *port);
        Form_Load(panel, *port, ProgramDir());
        // What the operator sees at start-up and when asking for a reading.
        QStringList seen{
            QStringLiteral("open %1 CommOK %2").arg(port->PortOpen()).arg(panel.Var().CommOK)};
        comDoOnce_Click(panel, *port);
        for (const ShownMessage& m : panel.messages) {
            seen << m.text;
        }
        seen << panel.Text(Field::txtState);
        return seen;
    };
    // COM1 names a serial device that is not there.
    const QStringList local = startUp(QStringLiteral("COM1=%1\n").arg(dir.filePath("absent")));
    ASSERT_TRUE(local.front().startsWith(QStringLiteral("open 0")))
        << local.join('|').toStdString();
    // ser2net's port with ser2net not started.
    ASSERT_TRUE(ser2net.Start(GetParam(), QStringLiteral("/dev/null")));
    const QString address = ser2net.Address();
    ser2net.Stop();
    EXPECT_EQ(startUp(QStringLiteral("COM1=%1\n").arg(address)), local);
}

INSTANTIATE_TEST_SUITE_P(Ser2net, E2eRemoteLine, ::testing::Values(Mode::Raw, Mode::Rfc2217),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                             return std::string(i.param == Mode::Raw ? "Raw" : "Rfc2217");
                         });

// The rate is set on the server: at 19200 the 9600 sensor cannot read the
// request; set to 9600 it answers.
class E2eRfc2217Rate : public E2eRemoteLine
{
};

TEST_P(E2eRfc2217Rate, RateSetRemotelyReachesTheLine)
{
    ASSERT_NO_FATAL_FAILURE(StartRemoteSensor());
    ASSERT_NO_FATAL_FAILURE(StartTool(1, 19200));
    comDoOnce_Click(panel, *port);
    ASSERT_TRUE(sensor.WaitForLog("not understood (the line is set to 19200 baud)"))
        << sensor.Log().toStdString();
    EXPECT_EQ(sensor.LogCount("reply"), 0);

    ASSERT_TRUE(port->SetSettings(QStringLiteral("9600,N,8,1")));
    panel.SetText(Field::txtState, QString());
    comDoOnce_Click(panel, *port);
    ASSERT_NO_FATAL_FAILURE(WaitForDump(kQueryReplyDump));
}

INSTANTIATE_TEST_SUITE_P(Ser2net, E2eRfc2217Rate, ::testing::Values(Mode::Rfc2217),
                         [](const ::testing::TestParamInfo<Mode>&) {
                             return std::string("Rfc2217");
                         });

}  // namespace
