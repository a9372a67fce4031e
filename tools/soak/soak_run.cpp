// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/soak/soak_run.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "form/polling.h"
#include "form/response_handler.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "link/serial_port.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/simulator_process.h"
#include "tools/harness/counting_port.h"
#include "tools/harness/process_stats.h"

namespace {

// How long the last reply may take after the last request.
constexpr int kLastReplyMs = 1000;

}  // namespace

int SoakResult::Lost() const
{
    return sent - handled;
}

// With warm 10000 KiB and end 10400 KiB, the growth of 400 is within the default 512, so memory
// alone does not fail the run.
bool SoakResult::Passed(const SoakOptions& options) const
{
    return error.isEmpty() && sent == options.count && Lost() == 0 && wrongReadings == 0 &&
           messages.empty() && rssEndKiB - rssWarmKiB <= options.toleranceKiB;
}

SoakResult RunSoak(const SoakOptions& options)
{
    SoakResult result;
    QTemporaryDir dir;
    tq::test::SimulatorProcess sim;
    // The directory is checked first, so sim.Error() is only reported when there was a directory
    // for the simulator's COM1 path.
    if (!dir.isValid() || !sim.StartQuiet(options.simulator, QDir(dir.path()).filePath("COM1"))) {
        result.error = dir.isValid() ? sim.Error() : QStringLiteral("no temporary directory");
        return result;
    }
    QFile settings(QDir(dir.path()).filePath(QStringLiteral("comm.set")));
    // "1,9600\r\n" is 8 bytes; a shorter write counts as a failure.
    if (!settings.open(QIODevice::WriteOnly) || settings.write("1,9600\r\n") != 8) {
        result.error = QStringLiteral("cannot write comm.set");
        return result;
    }
    settings.close();

    MemoryPanel panel;
    SerialPort serial(dir.path());
    // The polling code below reads the request and whole-reply counts from this wrapper.
    CountingPort port(serial);
    WirePort(panel, port);
    // Start-up reads comm.set from dir, so the file has to be written and closed before this call.
    Form_Load(panel, port, dir.path());
    if (!port.PortOpen()) {
        result.error = QStringLiteral("start-up did not open COM1");
        return result;
    }

    QEventLoop loop;
    QTimer lastReply;
    lastReply.setSingleShot(true);
    // If the last reply never comes, this single-shot timer ends the loop kLastReplyMs after
    // polling stops.
    QObject::connect(&lastReply, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto sent = [&] { return port.requests; };
    port.afterEvent = [&] {
        // The display is checked once for each new whole reply, not at every event.
        if (port.wholeReplies > result.handled) {
            result.handled = port.wholeReplies;
            if (panel.Text(Field::txtValue0) != QLatin1String("25.00") ||
                panel.Text(Field::txtValue1) != QLatin1String("60.00")) {
                ++result.wrongReadings;
            }
        }
        // The loop ends as soon as every request has gone out and every reply has been handled,
        // without waiting for the timer.
        if (sent() >= options.count && result.handled >= options.count) {
            loop.quit();
        }
    };
    panel.onTimer2 = [&] {
        Timer2_Timer(panel, port);
        // The baseline is read at exactly the warm-up count.
        if (sent() == options.warmUp) {
            result.rssWarmKiB = ResidentKiB();
        }
        if (sent() >= options.count) {
            // Polling stops at the count, and the last reply gets up to 1000 ms.
            cmdStopOnce_Click(panel);
            lastReply.start(kLastReplyMs);
        }
    };

    result.rssStartKiB = ResidentKiB();
    result.rssWarmKiB = result.rssStartKiB;
    const std::int64_t start = NowNs();
    const double cpuStart = CpuSeconds();
    panel.SetText(Field::txtTimerSet, QString::number(options.periodMs));
    cmdOneM_Click(panel);
    loop.exec();
    // This stops polling whichever way the loop ended.
    cmdStopOnce_Click(panel);

    result.seconds = static_cast<double>(NowNs() - start) / 1e9;
    result.cpuSeconds = CpuSeconds() - cpuStart;
    result.sent = sent();
    result.rssEndKiB = ResidentKiB();
    result.pollCounter = panel.Text(Field::lblCounter);
    result.eventCounter = panel.Text(Field::lblErrCounter);
    for (const ShownMessage& m : panel.messages) {
        result.messages.push_back(m.text);
    }
    return result;
}
