// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"
#include "tools/soak/soak_run.h"

// tq2296e-soak: polls the bundled simulator at 50 ms for a bounded number of
// requests and reports what was sent, handled and lost, the two counters and
// the memory at the start and the end. Fails when a reply was lost, a reading
// was wrong or memory grew after the warm-up.
int main(int argc, char** argv)
{
    // A core application is enough; the soak draws no window.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Polls the sensor simulator and watches for losses and growth."));
    parser.addHelpOption();
    // This option is taken as -n or as --count.
    const QCommandLineOption count({QStringLiteral("n"), QStringLiteral("count")},
                                   QStringLiteral("Requests to send (default 10000)."),
                                   QStringLiteral("n"), QStringLiteral("10000"));
    const QCommandLineOption period(QStringLiteral("period"),
                                    QStringLiteral("Polling period in ms (default 50)."),
                                    QStringLiteral("ms"), QStringLiteral("50"));
    const QCommandLineOption simulator(
        QStringLiteral("simulator"),
        QStringLiteral("The simulator (default: beside this program)."), QStringLiteral("path"),
        SimulatorBesideMe());
    parser.addOptions({count, period, simulator});
    parser.process(app);

    SoakOptions options;
    // toInt gives 0 for a value that is not a number, so the check below refuses such a count or
    // period.
    options.count = parser.value(count).toInt();
    options.periodMs = parser.value(period).toInt();
    options.simulator = parser.value(simulator);
    if (options.count < 1 || options.periodMs < 50) {
        std::fprintf(stderr,
                     "tq2296e-soak: need a count of at least 1 and a period of at least 50 ms\n");
        return 2;
    }
    // The warm-up is capped at half the count, so the memory baseline falls inside the run. A
    // count of 60 gives 30 warm-up requests instead of 100.
    options.warmUp = std::min(options.warmUp, options.count / 2);

    // An error means the run could not be set up at all. In that case nothing is reported beyond
    // it, and the exit status is 1.
    const SoakResult r = RunSoak(options);
    if (!r.error.isEmpty()) {
        std::fprintf(stderr, "tq2296e-soak: %s\n", qPrintable(r.error));
        return 1;
    }
    std::printf("soak: %d requests at %d ms in %.1f s\n", r.sent, options.periodMs, r.seconds);
    std::printf("  sent requests    %d\n", r.sent);
    std::printf("  handled replies  %d\n", r.handled);
    std::printf("  lost replies     %d\n", r.Lost());
    std::printf("  wrong readings   %d\n", r.wrongReadings);
    std::printf("  lblCounter       %s\n", qPrintable(r.pollCounter));
    std::printf("  lblErrCounter    %s\n", qPrintable(r.eventCounter));
    std::printf("  message boxes    %zu\n", r.messages.size());
    for (const QString& m : r.messages) {
        std::printf("    %s\n", qPrintable(m));
    }
    // Processor share of one core: 2 s of processor time in 500 s gives 0.40 %. A zero duration
    // prints 0 instead of dividing by it.
    std::printf("  processor time   %.3f s (%.2f %% of one core)\n", r.cpuSeconds,
                r.seconds > 0 ? 100 * r.cpuSeconds / r.seconds : 0);
    std::printf("  VmRSS start      %ld KiB\n", r.rssStartKiB);
    std::printf("  VmRSS warm       %ld KiB (after %d requests)\n", r.rssWarmKiB, options.warmUp);
    // Growth is counted from the warm reading, not from the start, so what the first requests
    // allocate is not held against the run.
    std::printf("  VmRSS end        %ld KiB (growth %+ld KiB, tolerance %ld)\n", r.rssEndKiB,
                r.rssEndKiB - r.rssWarmKiB, options.toleranceKiB);
    // Passed also fails a run that sent fewer requests than asked, or that showed any message box.
    const bool passed = r.Passed(options);
    std::printf("soak: %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
