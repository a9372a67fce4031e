// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include "cli/bus.h"
#include "cli/commands.h"
#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"
#include "tools/bench/cli_timing.h"
#include "tools/bench/history_probe.h"
#include "tools/bench/machine.h"
#include "tools/bench/mbpoll_timing.h"
#include "tools/bench/micro_results.h"
#include "tools/bench/monitor_timing.h"
#include "tools/bench/network_timing.h"
#include "tools/bench/query_timing.h"
#include "tools/bench/report.h"
#include "tools/bench/startup_timing.h"
#include "tools/bench/wakeup_timing.h"
#include "tools/bench/window_probe.h"
#include "tools/bench/wire_timing.h"
#include "tools/soak/soak_run.h"
#include "ui/window_system.h"

// tq2296e-bench: measures the tool against the bundled simulator on
// pseudo-terminals and prints one table, also written as Markdown to --out.
int main(int argc, char** argv)
{
    // The window probe is this program again, run in a process of its own.
    if (argc == 5 && QByteArray(argv[1]) == "--window-probe") {
        // As the program itself reaches the screen.
        tq::ui::PrepareWindowSystem();
        // A full QApplication, not a core one, because this branch shows widgets. The check is for
        // exactly five arguments, so "--window-probe" with any other count falls through to the
        // option parser below. A non-numeric third or fourth argument becomes 0 through toInt.
        QApplication app(argc, argv);
        return RunWindowProbe(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(),
                              QByteArray(argv[4]).toInt());
    }

    // Everything past this point needs no widgets in this process. The history rows, for one, come
    // from a separate child program that ProbeHistoryWindow starts with its own QApplication.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures the tool against the sensor simulator."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Markdown file to write."),
                                 QStringLiteral("path"));
    // Defaults are given as text and read back with toInt, so a non-numeric value becomes 0. For
    // example, --queries abc gives n = 0.
    const QCommandLineOption queries(
        QStringLiteral("queries"), QStringLiteral("Queries per round-trip figure (default 1000)."),
        QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption pollSeconds(QStringLiteral("poll-seconds"),
                                         QStringLiteral("Polling run of the window (default 60)."),
                                         QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption idleSeconds(QStringLiteral("idle-seconds"),
                                         QStringLiteral("Idle run of the window (default 10)."),
                                         QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption soakCount(QStringLiteral("soak-count"),
                                       QStringLiteral("Requests of the soak run (default 2000)."),
                                       QStringLiteral("n"), QStringLiteral("2000"));
    const QCommandLineOption wireSeconds(
        QStringLiteral("wire-seconds"),
        QStringLiteral("Polling run of each master timed on the line, per round (default 10)."),
        QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption wireRounds(
        QStringLiteral("wire-rounds"),
        QStringLiteral("Rounds in which the masters on the line take turns (default 4)."),
        QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption historySeconds(
        QStringLiteral("history-seconds"),
        QStringLiteral("Polling turn of each state of the history window (closed, traffic tab, "
                       "trend tab), per round (default 5)."),
        QStringLiteral("s"), QStringLiteral("5"));
    const QCommandLineOption historyRounds(
        QStringLiteral("history-rounds"),
        QStringLiteral("Rounds in which the history window's states take turns (default 12)."),
        QStringLiteral("n"), QStringLiteral("12"));
    const QCommandLineOption historyTransactions(
        QStringLiteral("history-transactions"),
        QStringLiteral("Transactions through the record for its memory figure (default 100000)."),
        QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption wakeupSeconds(
        QStringLiteral("wakeup-seconds"),
        QStringLiteral("Polling of each master counted for its wake-ups, per round (default 10)."),
        QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption wakeupRounds(
        QStringLiteral("wakeup-rounds"),
        QStringLiteral("Rounds in which the masters counted for their wake-ups take turns "
                       "(default 3)."),
        QStringLiteral("n"), QStringLiteral("3"));
    // Takes a value but does not check it. The seven accepted names are checked after process(),
    // and an unknown one ends the run with status 2.
    const QCommandLineOption only(
        QStringLiteral("only"),
        QStringLiteral("Run only this part: history (the history window's rows), cli "
                       "(tq2296e-cli's rows and mbpoll's beside them), scan (the two "
                       "tq2296e-cli scan rows alone), network (polling through ser2net), "
                       "wakeups (the window's wake-ups and mbpoll's, bare and in an "
                       "xterm), startup (the window's start-up, in steps) or monitor "
                       "(tq2296e-cli monitor beside collectd)."),
        QStringLiteral("part"));
    const QCommandLineOption scanTimeout(
        QStringLiteral("scan-timeout"),
        QStringLiteral("Short timeout of the second tq2296e-cli scan, in ms (default 30)."),
        QStringLiteral("ms"), QStringLiteral("30"));
    const QCommandLineOption monitorBusSeconds(
        QStringLiteral("monitor-bus-seconds"),
        QStringLiteral("Each master's turn on the bus of 32 sensors, per round (default 10)."),
        QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption monitorSiteSeconds(
        QStringLiteral("monitor-site-seconds"),
        QStringLiteral("Each master's measured turn on the site of 8 lines, per round (default "
                       "30)."),
        QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption monitorRounds(
        QStringLiteral("monitor-rounds"),
        QStringLiteral("Rounds in which the monitor and collectd take turns (default 2)."),
        QStringLiteral("n"), QStringLiteral("2"));
    const QCommandLineOption skipDefaultScan(
        QStringLiteral("skip-default-scan"),
        QStringLiteral("Leave out the tq2296e-cli scan with its default timeout (about 25 s)."));
    const QCommandLineOption startupLaunches(
        QStringLiteral("startup-launches"),
        QStringLiteral("Launches of the window program, and as many of the plain Qt window, per "
                       "platform for the start-up rows (default 15)."),
        QStringLiteral("n"), QStringLiteral("15"));
    // Only options added here are known to the parser. process() rejects any other option on the
    // command line.
    parser.addOptions({out, queries, pollSeconds, idleSeconds, soakCount, wireSeconds, wireRounds,
                       historySeconds, historyRounds, historyTransactions, wakeupSeconds,
                       wakeupRounds, only, scanTimeout, skipDefaultScan, startupLaunches,
                       monitorBusSeconds, monitorSiteSeconds, monitorRounds});
    // process() prints help or an option error itself and exits the program, so later lines never
    // see those cases.
    parser.process(app);
    const QString part = parser.value(only);
    // Without --only, part is empty. The isSet test keeps that case from being rejected.
    if (parser.isSet(only) && part != QLatin1String("history") && part != QLatin1String("cli") &&
        part != QLatin1String("scan") && part != QLatin1String("network") &&
        part != QLatin1String("wakeups") && part != QLatin1String("startup") &&
        part != QLatin1String("monitor")) {
        std::fprintf(stderr, "tq2296e-bench: no part %s\n", qPrintable(part));
        return 2;
    }
    // Every single-part branch below returns early. So if --only is set and the shared path is
    // reached, part can only be "cli". That is why the else branch further down says "--only cli".
    const bool all = !parser.isSet(only);
    // Checked once because both the scans and the read figures depend on it. Each fills its error
    // text from noCli instead of running.
    const bool haveCli = QFileInfo::exists(CliBesideMe());
    const QString noCli = QStringLiteral("%1 is not built").arg(CliBesideMe());

    const QString simulator = SimulatorBesideMe();
    const int n = parser.value(queries).toInt();
    BenchFigures f;
    // The history seconds and transactions are passed on as given. Only the rounds are raised to
    // at least 1, so --history-rounds 0 still gives one round of the three turns.
    const int historySecondsValue = parser.value(historySeconds).toInt();
    const int historyCount = parser.value(historyTransactions).toInt();
    const int historyRoundsValue = std::max(1, parser.value(historyRounds).toInt());
    // Runs before the load average is taken and before any other part. It prints only its own
    // rows, and its exit status comes from ok.
    if (part == QLatin1String("network")) {
        bool ok = false;
        std::fputs(qPrintable(NetworkRows(simulator, n, &ok)), stdout);
        return ok ? 0 : 1;
    }
    // Shared by the startup part and the full run. It measures offscreen first, then xcb, with the
    // same launch count on each. The vector therefore holds them in that order.
    const auto measureStartup = [&] {
        const int launches = parser.value(startupLaunches).toInt();
        std::vector<StartupFigures> figures;
        for (const QString& platform : {QStringLiteral("offscreen"), QStringLiteral("xcb")}) {
            std::fprintf(stderr, "bench: start-up on %s, %d launches ...\n", qPrintable(platform),
                         launches);
            figures.push_back(MeasureStartup(simulator, platform, launches));
        }
        return figures;
    };
    if (part == QLatin1String("startup")) {
        f.startup = measureStartup();
        std::fputs("| What | Measured | Goal |\n|---|---|---|\n", stdout);
        std::fputs(qPrintable(StartupRows(f.startup)), stdout);
        // The exit status looks only at front(), the offscreen figures. An error on xcb still
        // prints its rows but returns 0.
        return f.startup.front().error.isEmpty() ? 0 : 1;
    }
    // Reads the two options each time it is called. The wakeups part and the full run both use it.
    const auto wakeups = [&] {
        return WakeupRounds(parser.value(wakeupSeconds).toInt(),
                            parser.value(wakeupRounds).toInt());
    };
    if (part == QLatin1String("wakeups")) {
        f.wakeups = wakeups();
        std::fputs(qPrintable(WakeupRows(f.wakeups)), stdout);
        // Returns 1 if any of the four wake-up measurements recorded an error.
        return f.wakeups.xcb.error.isEmpty() && f.wakeups.offscreen.error.isEmpty() &&
                       f.wakeups.mbpoll.error.isEmpty() && f.wakeups.xterm.error.isEmpty()
                   ? 0
                   : 1;
    }
    // Filled before the monitor branch because the full run passes the same options to
    // MonitorRows.
    MonitorBenchOptions monitorOptions;
    monitorOptions.busSeconds = parser.value(monitorBusSeconds).toInt();
    monitorOptions.siteSeconds = parser.value(monitorSiteSeconds).toInt();
    monitorOptions.rounds = parser.value(monitorRounds).toInt();
    if (part == QLatin1String("monitor")) {
        bool ok = false;
        std::fputs(qPrintable(MonitorRows(simulator, monitorOptions, &ok)), stdout);
        return ok ? 0 : 1;
    }
    // ProbeHistoryWindow makes two child runs: one of polling rounds with no transactions, and one
    // with the transactions and no rounds. Any failure in either leaves its reason in error, which
    // sets exit status 1.
    if (part == QLatin1String("history")) {
        f.history = ProbeHistoryWindow(historySecondsValue, historyCount, historyRoundsValue);
        std::fputs(qPrintable(HistoryRows(f.history)), stdout);
        return f.history.error.isEmpty() ? 0 : 1;
    }
    // The scans: the program's own default timeout, which the scan without
    // --timeout derives from the line's rate (9600 baud 8N1 here), with the
    // sensor answering as late as that default is made to wait for; and a
    // short --timeout, the sensor answering at once.
    const auto runScans = [&] {
        // The default timeout is worked out from a 9600-baud line even when no scan runs, so the
        // report can still show the value.
        tq::link::LineSettings line;
        line.rate = 9600;
        const int defaultTimeoutMs = tq::cli::ScanTimeoutMs(line);
        // These preset fields survive only where no CliScan result is assigned, that is when the
        // CLI is missing or the default scan is left out. Assignment replaces the whole struct.
        f.scanDefault.timeoutMs = defaultTimeoutMs;
        f.scanDefault.defaultTimeout = true;
        f.scanDefault.delayMs = tq::cli::kSensorAnswerMs;
        f.scanShort.timeoutMs = parser.value(scanTimeout).toInt();
        if (!haveCli) {
            // The chained assignment gives both scans the same missing-CLI message.
            f.scanDefault.error = f.scanShort.error = noCli;
            return;
        }
        if (parser.isSet(skipDefaultScan)) {
            f.scanDefault.error = QStringLiteral("left out of this run (--skip-default-scan)");
        } else {
            // Progress goes to stderr so that stdout carries only the table.
            std::fprintf(stderr, "bench: tq2296e-cli scan, default timeout (about 25 s) ...\n");
            f.scanDefault = CliScan(simulator, 0, defaultTimeoutMs, tq::cli::kSensorAnswerMs);
        }
        std::fprintf(stderr, "bench: tq2296e-cli scan, --timeout %dms ...\n",
                     f.scanShort.timeoutMs);
        // The short scan runs even when the default scan was skipped. Its timeout comes straight
        // from --scan-timeout, 30 ms by default.
        f.scanShort = CliScan(simulator, f.scanShort.timeoutMs, defaultTimeoutMs);
    };
    if (part == QLatin1String("scan")) {
        runScans();
        std::fputs(qPrintable(ScanRows(f)), stdout);
        return f.scanDefault.error.isEmpty() && f.scanShort.error.isEmpty() ? 0 : 1;
    }
    // Taken before and after the measurements so the report shows how busy the machine was around
    // them.
    f.loadBefore = LoadAverage();
    // The round trips, paced and not, and the reply-to-display figure run only in the full run,
    // never with --only cli.
    if (all) {
        std::fprintf(stderr, "bench: round trips ...\n");
        f.roundTrip = QueryRoundTrips(simulator, {}, n);
        f.pacedRoundTrip = QueryRoundTrips(simulator, {QStringLiteral("--pace")}, n);
        f.replyToDisplay = ReplyToDisplay(n);
    }
    // mbpoll and the CLI reads run both in the full run and with --only cli.
    if (HaveMbpoll()) {
        std::fprintf(stderr, "bench: mbpoll ...\n");
        f.mbpoll = MbpollRoundTrips(simulator, n);
    } else {
        f.mbpoll.error = QStringLiteral("mbpoll is not installed");
    }
    if (haveCli) {
        std::fprintf(stderr, "bench: tq2296e-cli read ...\n");
        f.cliRead = CliReadRoundTrips(simulator, n);
    } else {
        f.cliRead.error = noCli;
    }
    if (HaveWireShim()) {
        std::fprintf(stderr,
                     "bench: the window, mbpoll -l 50 and tq2296e-cli watch timed on the line "
                     "...\n");
        // Both runs use the same seconds and rounds: first the quiet one, then one with every core
        // kept busy. all is passed through to both.
        const int s = parser.value(wireSeconds).toInt();
        const int rounds = parser.value(wireRounds).toInt();
        f.wireQuiet = WireRoundTrips(simulator, s, rounds, false, all);
        std::fprintf(stderr, "bench: the same with every core kept busy ...\n");
        f.wireLoaded = WireRoundTrips(simulator, s, rounds, true, all);
    } else {
        // Every wire figure gets the same missing-tool message, so the report shows it on each
        // row.
        f.wireQuiet.tool.error = QStringLiteral("mbpoll or the timing shim is missing");
        f.wireQuiet.cli.error = f.wireQuiet.tool.error;
        f.wireLoaded.tool.error = f.wireQuiet.tool.error;
        f.wireLoaded.cli.error = f.wireQuiet.tool.error;
    }
    // Both the full run and --only cli reach this point, so the scans run in either.
    runScans();
    // The full run's heavier parts run one after another in this order. The wake-ups, start-up and
    // history parts start their own windows or child processes.
    if (all) {
        std::fprintf(stderr,
                     "bench: wake-ups of the window (on X and offscreen) and of mbpoll -l 50 "
                     "(to a pipe and in an xterm) ...\n");
        f.wakeups = wakeups();
        std::fprintf(stderr, "bench: the window, idle and polling ...\n");
        f.window = ProbeWindow(simulator, parser.value(idleSeconds).toInt(),
                               parser.value(pollSeconds).toInt());
        f.startup = measureStartup();
        std::fprintf(stderr, "bench: the history window, polling and filling its record ...\n");
        f.history = ProbeHistoryWindow(historySecondsValue, historyCount, historyRoundsValue);
        std::fprintf(stderr, "bench: soak ...\n");
        SoakOptions soak;
        soak.count = parser.value(soakCount).toInt();
        soak.simulator = simulator;
        f.soak = RunSoak(soak);
        // Passed is given the same options the soak ran with.
        f.soakPassed = f.soak.Passed(soak);
        std::fprintf(stderr, "bench: tq2296e-cli monitor beside collectd ...\n");
        bool monitorOk = false;
        // Only the text rows are kept in the figures. The report carries them as they are.
        f.monitorRows = MonitorRows(simulator, monitorOptions, &monitorOk);
        std::fprintf(stderr, "bench: Crc16 and the response handler ...\n");
        f.micro = MicroNanoseconds();
    } else {
        // In a --only cli run, the window, soak, history and all four wake-up figures share one
        // message. The report can then mark them as left out instead of showing empty figures.
        f.window.error = f.soak.error = QStringLiteral("left out of this run (--only cli)");
        f.history.error = f.window.error;
        f.wakeups.xcb.error = f.wakeups.offscreen.error = f.wakeups.mbpoll.error =
            f.wakeups.xterm.error = f.window.error;
    }
    f.loadAfter = LoadAverage();

    // The report is always printed to stdout. With --out it is also written as UTF-8, replacing
    // the file's earlier contents.
    const QString report = Report(f);
    std::fputs(qPrintable(report), stdout);
    if (parser.isSet(out)) {
        QFile file(parser.value(out));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(report.toUtf8()) < 0) {
            // The report has already gone to stdout by this point, so a write failure loses only
            // the file copy and returns 1.
            std::fprintf(stderr, "tq2296e-bench: cannot write %s\n", qPrintable(parser.value(out)));
            return 1;
        }
    }
    // Here the exit status is 0 whatever errors individual parts recorded in their figures. Those
    // errors show in the report instead.
    return 0;
}
