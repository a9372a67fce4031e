// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/e2e/tool_bench.h"

#include <QFile>

#include "form/polling.h"
#include "form/response_handler.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"

ToolBench::ToolBench() = default;

ToolBench::~ToolBench() = default;

void ToolBench::SetUp()
{
    ASSERT_TRUE(dir.isValid());
}

void ToolBench::TearDown()
{
    // Polling first, so that no tick runs against a port being torn down.
    panel.SetTimerEnabled(false);
    // Tests set onTimer2 to lambdas capturing their own locals by reference; clearing it once the
    // timer is off keeps such a lambda from running after those locals are gone.
    panel.onTimer2 = nullptr;
    sensor.Stop();
    port.reset();
}

void ToolBench::StartSensor(const QStringList& options, int n)
{
    ASSERT_TRUE(sensor.Start(dir.filePath(QStringLiteral("COM%1").arg(n)), options))
        << sensor.Error().toStdString();
}

void ToolBench::StartTool(int n, int rate)
{
    QFile settings(dir.filePath(QStringLiteral("comm.set")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // For example n 1 and rate 9600 give "1,9600\r\n", the same text other tests write by hand.
    settings.write(QStringLiteral("%1,%2\r\n").arg(n).arg(rate).toLatin1());
    settings.close();

    // A fresh port for each call; assigning it destroys any port an earlier call made.
    port = std::make_unique<LinePort>(ProgramDir());
    WirePort(panel, *port);
    Form_Load(panel, *port, ProgramDir());
    // Any message at start-up fails the test; the streamed front() is evaluated only when the
    // assertion fails, so messages is not empty then.
    ASSERT_TRUE(panel.messages.empty()) << panel.messages.front().text.toStdString();
    ASSERT_TRUE(panel.Var().CommOK);
    ASSERT_TRUE(port->PortOpen());
}

void ToolBench::StartPolling(int periodMs)
{
    // Every tick runs Timer2_Timer; tests that must hold ticks back replace onTimer2 after this
    // returns.
    panel.onTimer2 = [this] { Timer2_Timer(panel, *port); };
    panel.SetText(Field::txtTimerSet, QString::number(periodMs));
    cmdOneM_Click(panel);
    ASSERT_TRUE(panel.TimerEnabled());
}

bool ToolBench::WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return SpinUntil(done, timeoutMs);
}

bool ToolBench::WaitForText(Field f, const QString& text, int timeoutMs)
{
    return WaitUntil([&] { return panel.Text(f) == text; }, timeoutMs);
}

int ToolBench::MessageCount(const QString& text) const
{
    int count = 0;
    for (const ShownMessage& m : panel.messages) {
        // Only exact matches count, and the same text shown twice counts twice.
        count += m.text == text ? 1 : 0;
    }
    return count;
}

QString ToolBench::ProgramDir() const
{
    return dir.path();
}
