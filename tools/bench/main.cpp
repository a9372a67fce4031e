// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include "cli/commands.h"
#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"
#include "tools/bench/cli_timing.h"
#include "tools/bench/history_probe.h"
#include "tools/bench/machine.h"
#include "tools/bench/mbpoll_timing.h"
#include "tools/bench/micro_results.h"
#include "tools/bench/network_timing.h"
#include "tools/bench/query_timing.h"
#include "tools/bench/report.h"
#include "tools/bench/window_probe.h"
#include "tools/bench/wire_timing.h"
#include "tools/soak/soak_run.h"

// tq2296e-bench: measures the tool against the bundled simulator on
// pseudo-terminals and prints one table, also written as Markdown to --out.
int main(int argc, char** argv)
{
    // The window probe is this program again, run in a process of its own.
    if (argc == 5 && QByteArray(argv[1]) == "--window-probe") {
        QApplication app(argc, argv);
        return RunWindowProbe(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(),
                              QByteArray(argv[4]).toInt());
    }
    if (argc == 6 && QByteArray(argv[1]) == "--history-probe") {
        QApplication app(argc, argv);
        return RunHistoryProbe(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(),
                               QByteArray(argv[4]).toInt(), QByteArray(argv[5]).toInt());
    }

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures the tool against the sensor simulator."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Markdown file to write."),
                                 QStringLiteral("path"));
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
                       "trend tab), per round (default 20)."),
        QStringLiteral("s"), QStringLiteral("20"));
    const QCommandLineOption historyRounds(
        QStringLiteral("history-rounds"),
        QStringLiteral("Rounds in which the history window's states take turns (default 3)."),
        QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption historyTransactions(
        QStringLiteral("history-transactions"),
        QStringLiteral("Transactions through the record for its memory figure (default 100000)."),
        QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption only(
        QStringLiteral("only"),
        QStringLiteral("Run only this part: history (the history window's rows), cli "
                       "(tq2296e-cli's rows and mbpoll's beside them) or network (polling "
                       "through ser2net)."),
        QStringLiteral("part"));
    const QCommandLineOption scanTimeout(
        QStringLiteral("scan-timeout"),
        QStringLiteral("Short timeout of the second tq2296e-cli scan, in ms (default 30)."),
        QStringLiteral("ms"), QStringLiteral("30"));
    const QCommandLineOption skipDefaultScan(
        QStringLiteral("skip-default-scan"),
        QStringLiteral("Leave out the tq2296e-cli scan with its default timeout (about 2 min)."));
    parser.addOptions({out, queries, pollSeconds, idleSeconds, soakCount, wireSeconds, wireRounds,
                       historySeconds, historyRounds, historyTransactions, only, scanTimeout,
                       skipDefaultScan});
    parser.process(app);
    const QString part = parser.value(only);
    if (parser.isSet(only) && part != QLatin1String("history") && part != QLatin1String("cli") &&
        part != QLatin1String("network")) {
        std::fprintf(stderr, "tq2296e-bench: no part %s\n", qPrintable(part));
        return 2;
    }
    const bool all = !parser.isSet(only);
    const bool haveCli = QFileInfo::exists(CliBesideMe());
    const QString noCli = QStringLiteral("%1 is not built").arg(CliBesideMe());

    const QString simulator = SimulatorBesideMe();
    const int n = parser.value(queries).toInt();
    BenchFigures f;
    const int historySecondsValue = parser.value(historySeconds).toInt();
    const int historyCount = parser.value(historyTransactions).toInt();
    const int historyRoundsValue = std::max(1, parser.value(historyRounds).toInt());
    if (part == QLatin1String("network")) {
        bool ok = false;
        std::fputs(qPrintable(NetworkRows(simulator, n, &ok)), stdout);
        return ok ? 0 : 1;
    }
    if (part == QLatin1String("history")) {
        f.history = ProbeHistoryWindow(historySecondsValue, historyCount, historyRoundsValue);
        std::fputs(qPrintable(HistoryRows(f.history)), stdout);
        return f.history.error.isEmpty() ? 0 : 1;
    }
    f.loadBefore = LoadAverage();
    if (all) {
        std::fprintf(stderr, "bench: round trips ...\n");
        f.roundTrip = QueryRoundTrips(simulator, {}, n);
        f.pacedRoundTrip = QueryRoundTrips(simulator, {QStringLiteral("--pace")}, n);
        f.replyToDisplay = ReplyToDisplay(n);
    }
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
        const int s = parser.value(wireSeconds).toInt();
        const int rounds = parser.value(wireRounds).toInt();
        f.wireQuiet = WireRoundTrips(simulator, s, rounds, false, all);
        std::fprintf(stderr, "bench: the same with every core kept busy ...\n");
        f.wireLoaded = WireRoundTrips(simulator, s, rounds, true, all);
    } else {
        f.wireQuiet.tool.error = QStringLiteral("mbpoll or the timing shim is missing");
        f.wireQuiet.cli.error = f.wireQuiet.tool.error;
        f.wireLoaded.tool.error = f.wireQuiet.tool.error;
        f.wireLoaded.cli.error = f.wireQuiet.tool.error;
    }
    // The program's own default, which the scan without --timeout uses.
    const int defaultTimeoutMs = tq::cli::Invocation{}.timeoutMs;
    f.scanDefault.timeoutMs = defaultTimeoutMs;
    f.scanDefault.defaultTimeout = true;
    f.scanShort.timeoutMs = parser.value(scanTimeout).toInt();
    if (!haveCli) {
        f.scanDefault.error = f.scanShort.error = noCli;
    } else {
        if (parser.isSet(skipDefaultScan)) {
            f.scanDefault.error = QStringLiteral("left out of this run (--skip-default-scan)");
        } else {
            std::fprintf(stderr, "bench: tq2296e-cli scan, default timeout (about 2 min) ...\n");
            f.scanDefault = CliScan(simulator, 0, defaultTimeoutMs);
        }
        std::fprintf(stderr, "bench: tq2296e-cli scan, --timeout %dms ...\n",
                     f.scanShort.timeoutMs);
        f.scanShort = CliScan(simulator, f.scanShort.timeoutMs, defaultTimeoutMs);
    }
    if (all) {
        std::fprintf(stderr, "bench: the window, idle and polling ...\n");
        f.window = ProbeWindow(simulator, parser.value(idleSeconds).toInt(),
                               parser.value(pollSeconds).toInt());
        std::fprintf(stderr, "bench: the history window, polling and filling its record ...\n");
        f.history = ProbeHistoryWindow(historySecondsValue, historyCount, historyRoundsValue);
        std::fprintf(stderr, "bench: soak ...\n");
        SoakOptions soak;
        soak.count = parser.value(soakCount).toInt();
        soak.simulator = simulator;
        f.soak = RunSoak(soak);
        f.soakPassed = f.soak.Passed(soak);
        std::fprintf(stderr, "bench: Crc16 and the response handler ...\n");
        f.micro = MicroNanoseconds();
    } else {
        f.window.error = f.soak.error = QStringLiteral("left out of this run (--only cli)");
        f.history.error = f.window.error;
    }
    f.loadAfter = LoadAverage();

    const QString report = Report(f);
    std::fputs(qPrintable(report), stdout);
    if (parser.isSet(out)) {
        QFile file(parser.value(out));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(report.toUtf8()) < 0) {
            std::fprintf(stderr, "tq2296e-bench: cannot write %s\n", qPrintable(parser.value(out)));
            return 1;
        }
    }
    return 0;
}
