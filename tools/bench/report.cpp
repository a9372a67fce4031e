// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/report.h"

#include <QDateTime>
#include <QStringList>

#include "tests/support/layer_names.h"
#include "tools/bench/machine.h"
#include "tools/harness/percentiles.h"

namespace {

// Formats a number in fixed notation with exactly `decimals` digits after the point, rounding the
// rest: Num(12.3456, 2) gives "12.35" and Num(3, 1) gives "3.0". Every figure in the report goes
// through it, so the decimals chosen at each call set the precision a reader sees.
QString Num(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Turns one set of timings into a "Measured" cell. With no samples it gives the error, or "no
// samples" when the error is empty, which tells a failed run from one that merely got nothing.
// Otherwise it gives the 50th and 99th percentiles and the sample count, plus the unanswered count
// only when it is above zero, as in "median 0.412 ms, p99 0.901 ms (500 samples, 2 unanswered)".
QString Spread(const Timings& t, int decimals)
{
    if (t.ms.empty()) {
        return QStringLiteral("not measured: %1")
            .arg(t.error.isEmpty() ? QStringLiteral("no samples") : t.error);
    }
    // Successive arg calls each fill the lowest-numbered placeholders still left: the first fills
    // %1 and %2, the next %3 with the sample count. The closing bracket is added last so the lost
    // count can sit inside it.
    QString s = QStringLiteral("median %1 ms, p99 %2 ms (%3 samples")
                    .arg(Num(Percentile(t.ms, 50), decimals), Num(Percentile(t.ms, 99), decimals))
                    .arg(t.ms.size());
    if (t.lost > 0) {
        s += QStringLiteral(", %1 unanswered").arg(t.lost);
    }
    return s + QLatin1Char(')');
}

// One Markdown row in the three columns of the header Table writes (what, measured, goal). It ends
// in a newline so rows can simply be concatenated, and an empty goal leaves the third cell blank.
QString Row(const QString& what, const QString& figure, const QString& goal)
{
    return QStringLiteral("| %1 | %2 | %3 |\n").arg(what, figure, goal);
}

// Takes a fraction, not a percentage: 0.0123 with two decimals becomes "1.23 %".
QString Percent(double share, int decimals)
{
    return Num(share * 100, decimals) + QStringLiteral(" %");
}

// Converts kibibytes to mebibytes with one decimal, e.g. 51200 KiB gives "50.0 MiB" and 52000 KiB
// gives "50.8 MiB".
QString MiB(long kib)
{
    return Num(static_cast<double>(kib) / 1024.0, 1) + QStringLiteral(" MiB");
}

// The 50th percentile in milliseconds with three decimals, used for the split rows, where only
// medians are set side by side.
QString Median(const std::vector<double>& ms)
{
    return Num(Percentile(ms, 50), 3) + QStringLiteral(" ms");
}

// One master polling at 50 ms on the line (the window, or tq2296e-cli watch)
// beside mbpoll -l 50, in the same run on the same simulator.
struct Master
{
    // Refers to one of the WireTimes inside the WireFigures passed along with it. Each Master is
    // built as a temporary in WireRows or CliWireRows and used only during that call, so the
    // reference does not outlive the figures.
    const WireTimes& times;
    // Put before each of this master's figures, and into the goal text, to tell its numbers from
    // mbpoll's.
    QString name;    // "this tool"
    QString what;    // what polled, in the first row's title
    // Used alone as the title when the figures are missing, since the full title naming what
    // polled is not built then.
    QString absent;  // the first row's title when it could not be measured
    // Goal cell of the processor-time row. It may be empty, which leaves that cell blank.
    QString cpuGoal;
};

// Builds one master's rows beside mbpoll's: the round trip with percentiles, three rows splitting
// it into the request's way, the simulator's own time and the reply's way, and a processor-share
// row. If either side has an error, a single row comes back instead, naming the master's error
// first and mbpoll's otherwise, so one side's numbers never appear without the other's.
QString MasterWireRows(const WireFigures& f, const Master& m)
{
    // The same suffix goes on the title in the measured and in the failed case, so the quiet and
    // loaded runs stay apart in the table. f.spinners is the count of spinning processes shown for
    // the loaded run.
    const QString load =
        f.loaded ? QStringLiteral(", a process spinning on each core (%1)").arg(f.spinners)
                 : QStringLiteral(", machine otherwise as it was");
    const WireTimes& w = m.times;
    if (!w.error.isEmpty() || !f.mbpoll.error.isEmpty()) {
        return Row(
            m.absent + load,
            QStringLiteral("not measured: ") + (w.error.isEmpty() ? f.mbpoll.error : w.error),
            QString());
    }
    // Takes a pointer to a vector member of WireTimes and applies it to both this master and
    // mbpoll, so each split row reads the same field on both sides. For example,
    // &WireTimes::replyWayMs gives a text such as "this tool 0.051 ms; mbpoll 0.048 ms".
    const auto both = [&](const std::vector<double> WireTimes::*part) {
        return QStringLiteral("%1 %2; mbpoll %3")
            .arg(m.name, Median(w.*part), Median(f.mbpoll.*part));
    };
    QString t;
    // The arg calls fill the figure in order: %1..%3 the name and the master's median and p99, %4
    // and %5 the answered and sent requests, %6 and %7 mbpoll's percentiles, %8 and %9 its counts.
    // The answered count is the number of round-trip samples, so "480 of 500" means 20 requests
    // never had their reply completed.
    t += Row(QStringLiteral("Round trip on the line, polling at 50 ms: the request's `write()` "
                            "to the `read()` of the reply's last byte, %1 and "
                            "`mbpoll -l 50` on the same simulator")
                     .arg(m.what) +
                 load,
             QStringLiteral("%1 median %2 ms, p99 %3 ms (%4 of %5 requests); mbpoll "
                            "median %6 ms, p99 %7 ms (%8 of %9)")
                 .arg(m.name, Num(Percentile(w.roundTripMs, 50), 3),
                      Num(Percentile(w.roundTripMs, 99), 3))
                 .arg(w.roundTripMs.size())
                 .arg(w.requests)
                 .arg(Num(Percentile(f.mbpoll.roundTripMs, 50), 3),
                      Num(Percentile(f.mbpoll.roundTripMs, 99), 3))
                 .arg(f.mbpoll.roundTripMs.size())
                 .arg(f.mbpoll.requests),
             QStringLiteral("%1's median no more than mbpoll's").arg(m.name));
    // Each part is the median of its own samples. Medians do not add, so the three split medians
    // need not sum to the round trip's median.
    t += Row(QStringLiteral("of which: request written to the simulator's read of its last "
                            "byte, median"),
             both(&WireTimes::requestWayMs), QString());
    t += Row(QStringLiteral("of which: the simulator's own time, to its write of the reply, "
                            "median"),
             both(&WireTimes::simulatorMs), QString());
    t += Row(QStringLiteral("of which: reply written to the master's read of its last byte, "
                            "median"),
             both(&WireTimes::replyWayMs), QString());
    // Processor seconds over elapsed seconds, or 0 when no time was recorded: 0.15 s over 10 s
    // gives "1.50 %".
    const auto share = [](const WireTimes& x) {
        return Percent(x.seconds > 0 ? x.cpuSeconds / x.seconds : 0, 2);
    };
    // Each round's share beside the whole: the spread is the machine's noise.
    const auto rounds = [](const WireTimes& x) {
        // Lists each round's share as a bare number with two decimals, such as "1.42, 1.61". The
        // template puts a single "%" after the list.
        QStringList each;
        for (const double r : x.roundShares) {
            each << Num(100 * r, 2);
        }
        return each.join(QStringLiteral(", "));
    };
    // All nine strings go into one arg call, so they are filled in a single pass in placeholder
    // order: the master's share, seconds and rounds, then mbpoll's.
    t += Row(QStringLiteral("Processor time of that polling, share of one core, all rounds "
                            "together (each round's in brackets)"),
             QStringLiteral("%1 %2 (%3 s in %4 s; %5 %); mbpoll %6 (%7 s in %8 s; %9 %)")
                 .arg(m.name, share(w), Num(w.cpuSeconds, 3), Num(w.seconds, 1), rounds(w),
                      share(f.mbpoll), Num(f.mbpoll.cpuSeconds, 3), Num(f.mbpoll.seconds, 1),
                      rounds(f.mbpoll)),
             m.cpuGoal);
    // Five rows in all when both sides were measured.
    return t;
}

// The round trips on the line of the tool's window and of mbpoll -l 50.
QString WireRows(const WireFigures& f)
{
    // The window's rows. In the loaded run its processor goal is left empty, so the 1.5 % goal is
    // stated only for the quiet machine.
    return MasterWireRows(
        f, {f.tool, QStringLiteral("this tool"), QStringLiteral("this tool's window"),
            QStringLiteral("Round trip on the line, polling at 50 ms"),
            f.loaded ? QString() : QStringLiteral("this tool under 1.5 %")});
}

// The same of tq2296e-cli watch --interval 50ms.
QString CliWireRows(const WireFigures& f)
{
    // The same rows for the command-line watcher. Unlike the window's, its processor goal is given
    // in both runs, and it is set against mbpoll rather than a fixed share.
    return MasterWireRows(
        f, {f.cli, QStringLiteral("tq2296e-cli"),
            QStringLiteral("`tq2296e-cli watch --interval 50ms`"),
            QStringLiteral("Round trip on the line of `tq2296e-cli watch --interval 50ms`"),
            QStringLiteral("tq2296e-cli's no higher than mbpoll's")});
}

// A scan of 249 addresses beside what its timeout and the line alone take.
QString ScanRow(const ScanFigures& s, bool shortTimeout)
{
    // The title names the simulator's delay only when there is one (delayMs above zero). It shows
    // the timeout either as the program's default with its value, or as the --timeout option that
    // was passed.
    const QString what =
        QStringLiteral(
            "`tq2296e-cli scan` of addresses 1 ... 249 at 9600 baud, one sensor "
            "(address 1)%1, simulator pacing its reply at the line's speed, %2")
            .arg(s.delayMs > 0 ? QStringLiteral(" answering %1 ms after the request").arg(s.delayMs)
                               : QString())
            .arg(s.defaultTimeout ? QStringLiteral("default timeout (%1 ms)").arg(s.timeoutMs)
                                  : QStringLiteral("`--timeout %1ms`").arg(s.timeoutMs));
    // The goal follows the caller's flag, not s.defaultTimeout: ScanRows passes false for the
    // default-timeout scan and true for the short one.
    const QString goal = shortTimeout
                             ? QStringLiteral("under 10 s, set by the timeout and the line")
                             : QStringLiteral("under 30 s, the sensor found");
    // A scan with no error but no elapsed time also counts as not measured, which keeps the
    // per-address division below away from an empty scan.
    if (!s.error.isEmpty() || s.seconds <= 0) {
        return Row(what,
                   QStringLiteral("not measured: ") +
                       (s.error.isEmpty() ? QStringLiteral("no scan") : s.error),
                   goal);
    }
    // The request-line seconds are taken out of the budget before the budget is subtracted, since
    // on the pseudo-terminal that time is never spent. Worked through: 25.00 s measured, a budget
    // of 24.00 s of which 2.07 s is request line, leaves 25.00 - 21.93 = 3.07 s of the program's
    // own, and 3070 / 249 = 12.33 ms per address.
    const double budget = ScanBudgetSeconds(s);
    // The pseudo-terminal passes each request at once, so the program's share
    // is what is left after the timeouts and the paced reply.
    const double own = s.seconds - (budget - ScanRequestLineSeconds(s));
    // The sensor's transaction is 17.7 ms plus the simulator's delay, e.g. a 50 ms delay gives
    // "67.7 ms".
    const QString transaction = s.delayMs > 0
                                    ? QStringLiteral(
                                          "%1 ms for the sensor's transaction with "
                                          "its delay")
                                          .arg(Num(17.7 + s.delayMs, 1))
                                    : QStringLiteral("17.7 ms for the sensor's transaction");
    // The arg calls fill %1..%3 (seconds, processor time, budget), then %4 the silent count, %5
    // the timeout, then %6..%8. The per-address figure divides the own share by every address
    // asked, silent plus found, so start-up is spread over them.
    return Row(what,
               QStringLiteral("%1 s, processor time %2 s; the timeout and the line alone %3 s "
                              "(%4 silent × (%5 ms + 8.33 ms for the request) + %6); the "
                              "program's own share %7 s (%8 ms per address, start-up included)")
                   .arg(Num(s.seconds, 2), Num(s.cpuSeconds, 2), Num(budget, 2))
                   .arg(s.silent)
                   .arg(s.timeoutMs)
                   .arg(transaction, Num(own, 2), Num(own * 1000 / (s.silent + s.found), 2)),
               goal);
}

}  // namespace

// The default-timeout row comes first and the short-timeout row second, each with the goal flag
// matching its timeout.
QString ScanRows(const BenchFigures& f)
{
    return ScanRow(f.scanDefault, false) + ScanRow(f.scanShort, true);
}

namespace {

// Builds the whole results table: the header, then the sections in a fixed order. A section whose
// measurement failed shows a "not measured" row in place of its figures rather than leaving the
// table.
QString Table(const BenchFigures& f)
{
    QString t = QStringLiteral("| What | Measured | Goal |\n|---|---|---|\n");
    // The unpaced round trip is given with three decimals and the paced one with two, since the
    // paced figures are dominated by the reply's time on the line.
    t += Row(QStringLiteral("Round trip of one measurement query, request written to readings "
                            "shown, simulator answering at once"),
             Spread(f.roundTrip, 3), QStringLiteral("as fast as the line allows"));
    t += Row(
        QStringLiteral("The same, simulator sending its reply byte by byte at 9600 baud"),
        Spread(f.pacedRoundTrip, 2),
        QStringLiteral("the reply's own time on the line: its 9 bytes at 9600 baud, "
                       "a byte every 1.04 ms (the request crosses the pseudo-terminal at once)"));
    t += Row(QStringLiteral("The same transaction by Debian's `mbpoll -1` (one process per "
                            "query, its start-up included), simulator answering at once"),
             Spread(f.mbpoll, 2), QStringLiteral("for comparison"));
    QString cliGoal = QStringLiteral("beside `mbpoll -1`, for comparison");
    // The ratio is added only when both sides have samples, e.g. medians of 30 ms and 20 ms give "
    // (median 1.5 × mbpoll's)".
    if (!f.cliRead.ms.empty() && !f.mbpoll.ms.empty()) {
        cliGoal += QStringLiteral(" (median %1 × mbpoll's)")
                       .arg(Num(Percentile(f.cliRead.ms, 50) / Percentile(f.mbpoll.ms, 50), 1));
    }
    t += Row(QStringLiteral("`tq2296e-cli read` against the same simulator, timed the same way "
                            "(one process per reading, launch to exit, its start-up included)"),
             Spread(f.cliRead, 2), cliGoal);
    // The quiet run comes before the loaded one, each as the window's rows and then the watcher's.
    // The load is named in the titles those functions build.
    t += WireRows(f.wireQuiet);
    t += CliWireRows(f.wireQuiet);
    t += WireRows(f.wireLoaded);
    t += CliWireRows(f.wireLoaded);
    t += WakeupRows(f.wakeups);
    t += ScanRows(f);
    // The ratio of medians is rounded to a whole number, e.g. 25 ms over 0.3 ms gives "83 : 1".
    // The row is left out when either side has no samples.
    if (!f.mbpoll.ms.empty() && !f.roundTrip.ms.empty()) {
        t += Row(QStringLiteral("Ratio of the medians, mbpoll to this program"),
                 Num(Percentile(f.mbpoll.ms, 50) / Percentile(f.roundTrip.ms, 50), 0) +
                     QStringLiteral(" : 1"),
                 QString());
    }
    // Always present; Spread turns an empty sample set into a "not measured" figure.
    t += Row(QStringLiteral("Delay this program adds: reply's last byte written onto the line "
                            "to readings shown"),
             Spread(f.replyToDisplay, 3), QStringLiteral("under 1 ms at p99"));

    const WindowFigures& w = f.window;
    // When the window probe failed, one row stands for all the window's rows, including the
    // start-up steps from StartupRows, which sit inside the other branch.
    if (!w.error.isEmpty()) {
        t += Row(QStringLiteral("The window"), QStringLiteral("not measured: ") + w.error,
                 QString());
    } else {
        // Handled over sent, or 0 when nothing was sent: 1198 of 1200 gives "99.83 %".
        t += Row(QStringLiteral("Polling at 50 ms for %1 s in the window: replies handled")
                     .arg(Num(w.pollSeconds, 0)),
                 QStringLiteral("%1 of %2 (%3)")
                     .arg(w.handled)
                     .arg(w.sent)
                     .arg(Percent(w.sent ? static_cast<double>(w.handled) / w.sent : 0, 2)),
                 QStringLiteral("100 %"));
        t += Row(
            QStringLiteral("Tick jitter: distance of each interval between requests from 50 ms"),
            QStringLiteral("median %1 ms, p99 %2 ms, largest %3 ms; mean interval %4 ms")
                .arg(Num(w.jitterMedianMs, 2), Num(w.jitterP99Ms, 2), Num(w.jitterMaxMs, 2),
                     Num(w.intervalMeanMs, 2)),
            QStringLiteral("small against 50 ms"));
        // The polling share is given with two decimals and the idle share with three, as idle
        // figures are far smaller: 0.00004 shows as "0.004 %" rather than "0.00 %".
        t += Row(QStringLiteral("Processor time while polling at 50 ms, share of one core"),
                 Percent(w.pollSeconds > 0 ? w.pollCpuSeconds / w.pollSeconds : 0, 2) +
                     QStringLiteral(" (%1 s in %2 s)")
                         .arg(Num(w.pollCpuSeconds, 3), Num(w.pollSeconds, 1)),
                 QStringLiteral("under 1.5 %, under 1 % the aim"));
        t +=
            Row(QStringLiteral("Processor time with the window open, the port open and no polling"),
                Percent(w.idleSeconds > 0 ? w.idleCpuSeconds / w.idleSeconds : 0, 3) +
                    QStringLiteral(" (%1 s in %2 s)")
                        .arg(Num(w.idleCpuSeconds, 3), Num(w.idleSeconds, 1)),
                QStringLiteral("only the text cursor's blinking"));
        t += Row(QStringLiteral("Start-up: process launched to window shown"),
                 Num(w.startUpMs, 0) + QStringLiteral(" ms"), QString());
        t += StartupRows(f.startup);
        // Idle and polling memory are separate rows, so the goal "as idle" is read against the row
        // above it.
        t += Row(QStringLiteral("Resident memory of the window, idle"), MiB(w.idleRssKiB),
                 QString());
        t += Row(QStringLiteral("Resident memory of the window after %1 requests of polling")
                     .arg(w.sent),
                 MiB(w.pollRssKiB), QStringLiteral("as idle"));
        // Added only when the window showed at least one message box.
        if (w.messages > 0) {
            t += Row(QStringLiteral("Message boxes the window showed"), QString::number(w.messages),
                     QStringLiteral("none"));
        }
    }
    // History rows follow whatever the window's result, since HistoryRows reports its own error.
    t += HistoryRows(f.history);
    const SoakResult& s = f.soak;
    if (!s.error.isEmpty()) {
        t += Row(QStringLiteral("Soak"), QStringLiteral("not measured: ") + s.error, QString());
    } else {
        // Growth is the end figure less the warm-up figure in KiB and may be negative, e.g. 41216
        // - 40960 = 256. The "(FAILED)" mark comes from f.soakPassed, decided outside this
        // function, not from the numbers in this row.
        t += Row(QStringLiteral("Soak: %1 requests at 50 ms (in-memory panel, real port component)")
                     .arg(s.sent),
                 QStringLiteral("%1 handled, %2 lost; resident memory %3 at the start, %4 after "
                                "the warm-up, %5 at the end (%6 KiB)")
                     .arg(s.handled)
                     .arg(s.Lost())
                     .arg(MiB(s.rssStartKiB), MiB(s.rssWarmKiB), MiB(s.rssEndKiB))
                     .arg(s.rssEndKiB - s.rssWarmKiB),
                 QStringLiteral("none lost, no growth") +
                     (f.soakPassed ? QString() : QStringLiteral(" (FAILED)")));
        // The same share formula as the window's, with 0 when no time was recorded.
        t += Row(
            QStringLiteral("Processor time of that soak, share of one core (no window to paint)"),
            Percent(s.seconds > 0 ? s.cpuSeconds / s.seconds : 0, 2) +
                QStringLiteral(" (%1 s in %2 s)").arg(Num(s.cpuSeconds, 3), Num(s.seconds, 1)),
            QStringLiteral("under 1 %"));
    }
    // Looks up a micro-benchmark's figure by its name and gives it in nanoseconds with one
    // decimal. A name that is absent yields "not measured".
    const auto micro = [&](const char* name) {
        return f.micro.contains(QLatin1String(name))
                   ? Num(f.micro.value(QLatin1String(name)), 1) + QStringLiteral(" ns")
                   : QStringLiteral("not measured");
    };
    t += Row(QStringLiteral("`Crc16` over the six bytes of a request, per call"), micro("BM_Crc16"),
             QString());
    t += Row(QStringLiteral("Response handler for one whole reply (dump, CRC check, two readings), "
                            "per call"),
             micro("BM_ResponseHandler"), QString());
    return t;
}

}  // namespace

// Gives one row when the history measurement failed; otherwise eight rows: completeness, processor
// shares, table paints, the added delay and its split, memory, its growth, and whose pages it is.
QString HistoryRows(const HistoryFigures& h)
{
    if (!h.error.isEmpty()) {
        return Row(QStringLiteral("The history window"), QStringLiteral("not measured: ") + h.error,
                   QString());
    }
    QString t;
    // Intact over answered, or 0 when nothing was answered. The chained arg calls each fill the
    // lowest placeholder left, so %10, the table's following state, is filled last.
    t += Row(QStringLiteral("History window polling at 50 ms for %1 s in all, taking turns in %2 "
                            "rounds (closed, traffic tab, trend tab): replies in the traffic "
                            "record, intact with their readings")
                 .arg(Num(h.pollSeconds, 0))
                 .arg(h.rounds.size()),
             QStringLiteral("%1 of the %2 the sensor wrote (%3); %4 transactions recorded for %5 "
                            "requests sent, %6 damaged, %7 incomplete, %8 without a reply; "
                            "%9 reached the main window's readings; the table %10 its newest row")
                 .arg(h.intact)
                 .arg(h.answered)
                 .arg(Percent(h.answered ? static_cast<double>(h.intact) / h.answered : 0, 2))
                 .arg(h.recorded)
                 .arg(h.sent)
                 .arg(h.damaged)
                 .arg(h.incomplete)
                 .arg(h.none)
                 .arg(h.handled)
                 .arg(h.following ? QStringLiteral("followed") : QStringLiteral("did NOT follow")),
             QStringLiteral("100 %"));
    // The two open states as a ratio to the main window alone in the same
    // round, and over all rounds.
    double closed = 0;
    // Running totals of processor and elapsed seconds per kind of turn. The "in all" share divides
    // these totals, so longer turns weigh more than they would in an average of the rounds'
    // shares.
    double closedS = 0;
    double traffic = 0;
    double trafficS = 0;
    double trend = 0;
    double trendS = 0;
    QStringList rounds;
    std::vector<double> trafficRatios;
    std::vector<double> trendRatios;
    // Guards against a turn with no recorded time by giving 0.
    const auto share = [](double cpu, double s) { return s > 0 ? cpu / s : 0; };
    // Gives "-" when the base share is not positive; otherwise, e.g., 1.8 % over 1.2 % gives "1.50
    // ×".
    const auto ratio = [](double a, double b) {
        return b > 0 ? Num(a / b, 2) + QStringLiteral(" ×") : QStringLiteral("-");
    };
    for (const HistoryRound& r : h.rounds) {
        closed += r.closedCpuSeconds;
        closedS += r.closedSeconds;
        traffic += r.trafficCpuSeconds;
        trafficS += r.trafficSeconds;
        trend += r.trendCpuSeconds;
        trendS += r.trendSeconds;
        const double c = share(r.closedCpuSeconds, r.closedSeconds);
        const double a = share(r.trafficCpuSeconds, r.trafficSeconds);
        const double b = share(r.trendCpuSeconds, r.trendSeconds);
        // One entry per round, "closed / traffic (ratio) / trend (ratio)"; the rounds are joined
        // by "; " in the row.
        rounds << QStringLiteral("%1 / %2 (%3) / %4 (%5)")
                      .arg(Percent(c, 2), Percent(a, 2), ratio(a, c), Percent(b, 2), ratio(b, c));
        // Only rounds with a positive closed share feed the medians, so no round adds an unbounded
        // ratio. When no round qualifies, the medians show "-".
        if (c > 0) {
            trafficRatios.push_back(a / c);
            trendRatios.push_back(b / c);
        }
    }
    const double c = share(closed, closedS);
    const double a = share(traffic, trafficS);
    const double b = share(trend, trendS);
    // The first arg call, with five strings, fills %1..%5 for the totals; the next, with two,
    // fills %6 and %7 with the medians of the rounds.
    t += Row(QStringLiteral("Processor time of that run, share of one core (the program's threads; "
                            "the benchmark's sensor thread left out): the history window closed "
                            "(the main window alone, the record running) / open on its traffic tab "
                            "/ open on its trend tab, each round, then in all, and the median of "
                            "the rounds' ratios"),
             rounds.join(QStringLiteral("; ")) +
                 QStringLiteral("; in all %1 / %2 (%3) / %4 (%5); median of the rounds %6 / %7")
                     .arg(Percent(c, 2), Percent(a, 2), ratio(a, c), Percent(b, 2), ratio(b, c))
                     .arg(trafficRatios.empty()
                              ? QStringLiteral("-")
                              : Num(Percentile(trafficRatios, 50), 2) + QStringLiteral(" ×"),
                          trendRatios.empty()
                              ? QStringLiteral("-")
                              : Num(Percentile(trendRatios, 50), 2) + QStringLiteral(" ×")),
             QStringLiteral("open at most 1.25 × closed"));
    // Rows per paint is the rows painted over the paint count, or 0 when nothing was painted.
    t += Row(QStringLiteral("What the traffic table painted on its traffic turns: paints, and "
                            "rows painted per paint (area painted in rows of the table's width) "
                            "against the rows it shows"),
             QStringLiteral("%1 paints, %2 rows each of %3 shown (two rows a reply)")
                 .arg(h.tablePaints)
                 .arg(Num(h.tablePaints ? h.tableRowsPainted / h.tablePaints : 0, 1))
                 .arg(Num(h.tableRowsVisible, 1)),
             QStringLiteral("only the rows that arrived"));
    t += Row(QStringLiteral("Delay added in that run's traffic turns: reply's last byte written "
                            "onto the line to readings shown in the main window"),
             QStringLiteral("median %1 ms, p99 %2 ms, largest %3 ms (%4 samples)")
                 .arg(Num(h.delayMedianMs, 3), Num(h.delayP99Ms, 3), Num(h.delayMaxMs, 3))
                 .arg(h.delaySamples),
             QStringLiteral("under 1 ms at p99"));
    t += Row(QStringLiteral("of which: the reply's bytes from the sensor's `write()` to the "
                            "port reader's `read()` (the kernel's pseudo-terminal hand-over); "
                            "from that `read()` to the readings shown (this program)"),
             QStringLiteral("hand-over median %1 ms, p99 %2 ms; this program median %3 ms, p99 "
                            "%4 ms, largest %5 ms")
                 .arg(Num(h.handOverMedianMs, 3), Num(h.handOverP99Ms, 3), Num(h.ownMedianMs, 3),
                      Num(h.ownP99Ms, 3), Num(h.ownMaxMs, 3)),
             QStringLiteral("this program's part under 1 ms at p99"));
    // The arg calls fill the four MiB values %1..%4, then kept, dropped and table rows as %5..%7,
    // then %8 and %9.
    t +=
        Row(QStringLiteral("Resident memory of the whole program: the main window alone; the "
                           "history window opened, its record empty; after %1 transactions "
                           "(\"单次\" back to back, %2 s) on its traffic tab, the trend not "
                           "drawn yet; the same with the trend tab then drawn")
                .arg(h.transactions)
                .arg(Num(h.fillSeconds, 0)),
            QStringLiteral("%1; %2 (%3 of it pages of libraries and fonts); %4 (%5 kept, %6 "
                           "dropped, %7 table rows; %8 the program's own, anonymous); %9")
                .arg(MiB(h.rssMainKiB), MiB(h.rssOpenKiB), MiB(h.rssOpenFileKiB), MiB(h.rssFullKiB))
                .arg(h.kept)
                .arg(h.dropped)
                .arg(h.rows)
                .arg(MiB(h.rssFullAnonKiB), MiB(h.rssTrendKiB)),
            QStringLiteral("under 60 MiB"));
    // Growth runs from the window opened and empty to the trend drawn, e.g. 52000 - 49000 = 3000
    // KiB, shown as "2.9 MiB (3000 KiB)" against the 4 MiB goal.
    t += Row(QStringLiteral("Where that memory goes: grown from the history window opened and "
                            "empty to the trend tab drawn; of it, as the parts count their own: "
                            "the record, the traffic table (its model's index and the view's row "
                            "sections), the trend (its points); the libraries and fonts are the "
                            "pages of files of the opened window"),
             QStringLiteral("grown %1 (%2 KiB); record %3, table %4, trend %5 (%6 points); "
                            "libraries and fonts %7")
                 .arg(MiB(h.rssTrendKiB - h.rssOpenKiB))
                 .arg(h.rssTrendKiB - h.rssOpenKiB)
                 .arg(MiB(h.recordKiB), MiB(h.tableKiB), MiB(h.trendKiB))
                 .arg(h.trendPoints)
                 .arg(MiB(h.rssOpenFileKiB)),
             QStringLiteral("grown at most 4 MiB"));
    // The program's own memory, then the pages of files by whose they are.
    const auto parts = [](long all, long anon, long file, long fonts, long libs) {
        // Pages of files not counted as fonts or as the history window's libraries are put down to
        // the rest: 30000 - 8000 - 6000 = 16000 KiB, shown as "15.6 MiB".
        return QStringLiteral(
                   "%1: own %2, fonts %3, the history window's libraries %4, "
                   "other libraries and the program %5")
            .arg(MiB(all), MiB(anon), MiB(fonts), MiB(libs), MiB(file - fonts - libs));
    };
    // Three snapshots, joined by "; ": the window opened, after the transactions, and with the
    // trend drawn.
    t += Row(QStringLiteral("Whose pages the whole program's memory is: the history window "
                            "opened and empty; after the transactions on its traffic tab; with "
                            "the trend drawn. Own: anonymous (heap, images, Qt's caches); fonts, "
                            "the history window's libraries (its own, Qt Charts, Qt OpenGL) and "
                            "the rest: pages of files mapped"),
             parts(h.rssOpenKiB, h.rssOpenAnonKiB, h.rssOpenFileKiB, h.rssOpenFontsKiB,
                   h.rssOpenLibsKiB) +
                 QStringLiteral("; ") +
                 parts(h.rssFullKiB, h.rssFullAnonKiB, h.rssFullFileKiB, h.rssFullFontsKiB,
                       h.rssFullLibsKiB) +
                 QStringLiteral("; ") +
                 parts(h.rssTrendKiB, h.rssTrendAnonKiB, h.rssTrendFileKiB, h.rssTrendFontsKiB,
                       h.rssTrendLibsKiB),
             QStringLiteral("under 60 MiB in all"));
    return t;
}

namespace {

// Switches per transaction: 1788 over 600 gives 2.98, and zero transactions give 0 rather than a
// division by zero.
double PerTransaction(long long switches, long long transactions)
{
    return transactions > 0 ? static_cast<double>(switches) / static_cast<double>(transactions) : 0;
}

// "2.98 in all (main 1.95, tq2296e-reader 1.03, ...; each round 2.97, 3.00;
// 600 transactions)"
QString Wakes(const WakeupTimes& w)
{
    // Each thread's switches are divided by the same transaction count as the total, so the thread
    // figures can be read against it. Threads appear under the names the caller gave them.
    QStringList threads;
    for (const ThreadWakes& t : w.threads) {
        threads << QStringLiteral("%1 %2").arg(t.name,
                                               Num(PerTransaction(t.switches, w.transactions), 2));
    }
    QStringList rounds;
    // The round values are already per transaction and are only formatted.
    for (const double r : w.roundWakes) {
        rounds << Num(r, 2);
    }
    return QStringLiteral("%1 in all (%2; each round %3; %4 transactions)")
        .arg(Num(PerTransaction(w.Switches(), w.transactions), 2),
             threads.join(QStringLiteral(", ")), rounds.join(QStringLiteral(", ")))
        .arg(w.transactions);
}

// Gives the overall share, then each round's as bare numbers, then each thread's only when there
// is more than one thread. A thread's share is taken over the whole span, e.g. 0.2 s of processor
// time in 10 s gives "2.00".
QString Share(const WakeupTimes& w)
{
    QStringList rounds;
    for (const double r : w.roundShares) {
        rounds << Num(100 * r, 2);
    }
    QString s =
        QStringLiteral("%1 (%2 s in %3 s; %4 %")
            .arg(Percent(w.seconds > 0 ? w.cpuSeconds / w.seconds : 0, 2), Num(w.cpuSeconds, 3),
                 Num(w.seconds, 1), rounds.join(QStringLiteral(", ")));
    if (w.threads.size() > 1 && w.seconds > 0) {
        QStringList threads;
        for (const ThreadWakes& t : w.threads) {
            threads << QStringLiteral("%1 %2").arg(t.name, Num(100 * t.cpuSeconds / w.seconds, 2));
        }
        s += QStringLiteral("; ") + threads.join(QStringLiteral(", ")) + QStringLiteral(" %");
    }
    return s + QLatin1Char(')');
}

// The same share as in Share(), as a number for the ratios.
double ShareOf(const WakeupTimes& w)
{
    return w.seconds > 0 ? w.cpuSeconds / w.seconds : 0;
}

}  // namespace

// Adds a wake-up row each for the window on X and offscreen, then a processor-share row, then an X
// server row when any X span was measured.
QString WakeupRows(const WakeupFigures& f)
{
    const WakeupTimes& m = f.mbpoll;
    const WakeupTimes& x = f.xterm;
    // The template keeps its placeholders until wakeRow fills them: %1 the window, %2 the peers,
    // then %3 the rounds and %4 the seconds.
    const QString what = QStringLiteral(
        "Wake-ups per transaction, polling at 50 ms: voluntary context switches of "
        "each of the program's threads (`/proc/PID/task/*/status`) over the replies "
        "the simulator wrote meanwhile, %1, and %2 in the same rounds "
        "(%3 × %4 s each)");
    const QString goal = QStringLiteral("this tool at most 3 in all");
    QString t;
    // Appends to t, which it captures by reference. If this window or mbpoll failed, the row shows
    // only the error, the window's first. An xterm failure changes only the xterm's part of the
    // figure.
    const auto wakeRow = [&](const WakeupTimes& w, const QString& where, bool withXterm) {
        const QString peers = withXterm ? QStringLiteral(
                                              "`mbpoll -l 50` (to a pipe, and in an "
                                              "xterm on the same Xvfb)")
                                        : QStringLiteral("`mbpoll -l 50`");
        const QString title = what.arg(where, peers).arg(f.rounds).arg(f.seconds);
        if (!w.error.isEmpty() || !m.error.isEmpty()) {
            t += Row(title,
                     QStringLiteral("not measured: ") + (w.error.isEmpty() ? m.error : w.error),
                     goal);
            return;
        }
        QString figure = QStringLiteral("this tool %1; mbpoll %2").arg(Wakes(w), Wakes(m));
        if (withXterm) {
            figure += x.error.isEmpty()
                          ? QStringLiteral("; mbpoll in an xterm %1").arg(Wakes(x))
                          : QStringLiteral("; mbpoll in an xterm not measured: ") + x.error;
        }
        t += Row(title, figure, goal);
    };
    // Only the X row names the xterm as a peer, since the xterm runs on the same X server; the
    // offscreen window has none.
    wakeRow(f.xcb, QStringLiteral("the window on X (xcb, on Xvfb)"), true);
    wakeRow(f.offscreen, QStringLiteral("the window on Qt's offscreen platform"), false);
    QStringList shares;
    QStringList ratios;
    const double mbpollShare = ShareOf(m);
    // Each pair holds a reference to one of f's members. A failed window puts its error into the
    // shares and gives no ratio.
    for (const auto& [w, name] :
         {std::pair<const WakeupTimes&, QString>{f.xcb, QStringLiteral("on X")},
          {f.offscreen, QStringLiteral("offscreen")}}) {
        if (!w.error.isEmpty()) {
            shares << QStringLiteral("the window %1 not measured: %2").arg(name, w.error);
            continue;
        }
        shares << QStringLiteral("the window %1 %2").arg(name, Share(w));
        // A ratio is given only when mbpoll was measured with a positive share and the window has
        // time, e.g. 1.8 % over 1.2 % gives "1.50 × mbpoll's offscreen".
        if (m.error.isEmpty() && mbpollShare > 0 && w.seconds > 0) {
            ratios
                << QStringLiteral("%1 × mbpoll's %2").arg(Num(ShareOf(w) / mbpollShare, 2), name);
        }
    }
    // mbpoll and the xterm are always listed, with their share or their error.
    shares << (m.error.isEmpty() ? QStringLiteral("mbpoll %1").arg(Share(m))
                                 : QStringLiteral("mbpoll not measured: ") + m.error);
    shares << (x.error.isEmpty() ? QStringLiteral("mbpoll in an xterm on X %1").arg(Share(x))
                                 : QStringLiteral("mbpoll in an xterm not measured: ") + x.error);
    // The X window against mbpoll in an xterm, only when both were measured and the xterm's share
    // is positive.
    if (f.xcb.error.isEmpty() && x.error.isEmpty() && ShareOf(x) > 0) {
        ratios << QStringLiteral("on X %1 × mbpoll's in an xterm")
                      .arg(Num(ShareOf(f.xcb) / ShareOf(x), 2));
    }
    QString figure = shares.join(QStringLiteral("; "));
    if (!ratios.isEmpty()) {
        figure += QStringLiteral("; the window ") + ratios.join(QStringLiteral(", "));
    }
    t +=
        Row(QStringLiteral("Processor time of that polling, share of one core, all rounds together "
                           "(each round's in brackets, then each thread's; mbpoll in an xterm: "
                           "the xterm's threads and mbpoll's together)"),
            figure,
            QStringLiteral("the window at most 1.5 × mbpoll's: against mbpoll in an xterm, which "
                           "shows every reading as the window does; bare mbpoll shows nothing"));
    // The X server's share over each master's span, only for spans measured with time.
    QStringList server;
    for (const auto& [w, name] : {std::pair<const WakeupTimes&, QString>{
                                      f.xcb, QStringLiteral("while the window on X polled")},
                                  {x, QStringLiteral("while mbpoll's xterm did")}}) {
        if (w.error.isEmpty() && w.seconds > 0) {
            server << QStringLiteral("%1 %2").arg(name,
                                                  Percent(w.xServerCpuSeconds / w.seconds, 2));
        }
    }
    if (!server.isEmpty()) {
        QString drawn = server.join(QStringLiteral("; "));
        const WakeupTimes& w = f.xcb;
        // Each master's own time plus the X server's over its span. For example, (0.5 + 0.3) / 10
        // s gives 8.00 % for the window and (0.3 + 0.2) / 10 s gives 5.00 % for the xterm, a ratio
        // of 1.60. The last condition keeps the divisor above zero.
        if (w.error.isEmpty() && x.error.isEmpty() && w.seconds > 0 && x.seconds > 0 &&
            x.cpuSeconds + x.xServerCpuSeconds > 0) {
            // Each master with what it left the X server to do.
            const double window = (w.cpuSeconds + w.xServerCpuSeconds) / w.seconds;
            const double xterm = (x.cpuSeconds + x.xServerCpuSeconds) / x.seconds;
            drawn += QStringLiteral(
                         "; each with the X server's time added, the window %1 and "
                         "mbpoll in an xterm %2: the window %3 × mbpoll's in an xterm")
                         .arg(Percent(window, 2), Percent(xterm, 2), Num(window / xterm, 2));
        }
        // The xterm's picture counts, as the caller formatted them, are added only when present.
        if (!f.xtermPicture.isEmpty()) {
            drawn +=
                QStringLiteral("; the xterm's window at the end of each turn: ") + f.xtermPicture;
        }
        // The braces give an empty goal cell.
        t += Row(QStringLiteral("The X server's (Xvfb's) own processor time in the same spans, "
                                "share of one core, not counted in the shares above"),
                 drawn, {});
    }
    return t;
}

// Puts together the report: a title, the time it was written (UTC, to the minute), the machine and
// load, the table, the fixed Method and Noise text, and the monitor table when there is one.
QString Report(const BenchFigures& f)
{
    QString r;
    r += QStringLiteral("# Performance\n\n");
    r += QStringLiteral(
             "Written by `make bench` (`build/bin/tq2296e-bench --out docs/performance.md`) "
             "on %1 UTC.\n\n")
             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // Processors() fills %1; the four strings that follow fill %2..%5 in one pass.
    r += QStringLiteral(
             "Machine: %1 processors, %2; %3. Load average before the run %4, after it "
             "%5.\n\n")
             .arg(Processors())
             .arg(CpuModel(), SystemLine(), f.loadBefore, f.loadAfter);
    r += Table(f);
    // This text is fixed. The defaults, commands and numbers it names are written here rather than
    // read from the figures or the options, so changing a default elsewhere leaves this text as it
    // is.
    r += QStringLiteral(R"(
## Method

- Every figure is measured against the bundled simulator `tq2296e-sim` on a pseudo-terminal, reached as `COM1` through a link in a temporary program directory and opened by start-up from `comm.set`, with the real serial port component (QSerialPort opening the device and setting the line, the component's reader thread reading it). Times are from the steady clock.
- Round trip: "单次" (the measurement query handler) with the in-memory panel; from the moment the request is handed to the port to the moment the response handler has put both readings into the panel, query after query. The simulator answers a pseudo-terminal at once unless told to pace its reply at the line's speed (`--pace`); a pseudo-terminal itself has no baud rate, so the unpaced figure is the cost of software alone.
- mbpoll: `mbpoll -m rtu -a 1 -r 1 -c 2 -t 4 -b 9600 -P none -1 /dev/pts/N` against the same simulator, timed from starting the process to its exit, and counted only when it printed both registers. Each sample includes starting the process, loading libmodbus, opening and setting up the line, and closing it; the ratio compares a tool that keeps its port open with one that starts afresh for each query, which is how mbpoll is used from scripts.
- On the line: the real window (in its own process, as below) and `mbpoll -m rtu -a 1 -r 1 -c 2 -t 4 -b 9600 -P none -l 50 /dev/pts/N` take turns on the same simulator process, each polling for the same time in every round (four rounds of 10 s by default: the window, mbpoll, `tq2296e-cli watch`, and again). What a wake-up costs on a virtual machine drifts over minutes, and with whether the scheduler puts a master on the simulator's processor or the other; taking turns spreads that drift over all three, and each round's processor share is given beside the whole, so the spread shows the noise. A small library preloaded into both masters and into the simulator (`tools/bench/wire_times_shim.cpp`, `LD_PRELOAD`) notes the monotonic clock of every `read()` and `write()` that moves bytes on the line (before a write, after a read returns) into one log; a transaction runs from the master's request `write()` to the `read()` that completes the reply. The simulator's own records split it into the request's way (to the simulator's read of the request's last byte), the simulator's time (to its reply `write()`) and the reply's way (to the master's read of the reply's last byte). Both masters pay the same for the shim: one `fstat` and one 16-byte write per call. Processor time is the master's own while it polls (the window's getrusage; mbpoll's from the scheduler's nanoseconds of each of its threads, /proc/PID/task/TID/schedstat, from one second after its start). The loaded run does the same with one `sh -c 'while :; do :; done'` per processor spinning meanwhile.
- `tq2296e-cli read`: `tq2296e-cli read --port /dev/pts/N --baud 9600` against a simulator of its own started the same way, as many times as mbpoll `-1` and in the same run, timed from starting the process to its exit and counted only when it exited with 0 and printed both readings (25.00 and 60.00). Like mbpoll's, each sample includes starting the process (here loading Qt Core as well), opening and setting up the line, one transaction and closing it.
- `tq2296e-cli watch`: `tq2296e-cli watch --interval 50ms --port /dev/pts/N --baud 9600` (text output, to /dev/null like mbpoll's) is a third master in both runs on the line, right after mbpoll on the same simulator process, for the same time, with the same preloaded library and the same split; its processor time is read from the scheduler's nanoseconds from one second after its start, as mbpoll's.
- `tq2296e-cli scan`: `tq2296e-cli scan --port /dev/pts/N --baud 9600 --from 1 --to 249 --json` (the default range, the goal's 1 ... 247 and two more), once with no `--timeout` (the program's default, derived from the rate: 88 ms at 9600 baud) against a simulator with one sensor at address 1 started with `--pace --delay 50`, a sensor as slow to answer as that default is made to wait for, and once with the short timeout against one started with `--pace` alone; `--pace` makes its reply take its 9.4 ms on the line. Each is timed from starting the process to its exit, processor time from the kernel's accounting of the waited-for child (getrusage), and counts only when the scan listed the sensor and nothing else. A silent address is asked once in a scan, so each costs one timeout. What the timeout and the line alone take is 248 silent addresses × (timeout + the request's 8 bytes at 9600 baud, 8 × 10 bits / 9600 s = 8.33 ms) + the sensor's whole transaction (8 + 9 bytes, 17.7 ms, and its delay). A pseudo-terminal passes the request at once, so the program's own share is the time measured less the 248 timeouts and the paced reply; it includes starting the process and the per-address work (building and writing the request, arming and taking the timer, flushing input). On a real line the request's own 8.33 ms runs within the timeout, which starts when the request is handed to the driver, so the budget above is an upper bound there. The scans are nearly all waiting, which the machine's load hardly moves, so their figures are absolute ones; no peer scans the same way (mbpoll has no scan). `--only scan` runs these two rows alone; `--skip-default-scan` leaves out the default one (about 25 s).
- Added delay: the benchmark plays the sensor on a pseudo-terminal itself, reads the request, notes the time, writes the nine-byte reply and waits for the readings. The figure includes the kernel's pseudo-terminal hand-over, so it is an upper bound of what the program adds.
- The window: the real operator window (`MainWindow`, as `app/main.cpp` builds it) in a process of its own on Qt's offscreen platform, started from `comm.set` with the simulator on `COM1`. Start-up runs from launching that process to the window being exposed. Idle: one second to settle, then processor time (getrusage, user and system) over the idle period with the port open and polling stopped. Polling: "循环" at 50 ms through the window's own Timer2; the request times give the intervals, the whole replies that reached the display give the share handled.
- Wake-ups (`tq2296e-bench --only wakeups`, also in the full run): the window probe (the real operator window in a process of its own, as below, with the window system set up as `app/main.cpp` sets it up) once on X through Qt's xcb platform, on an Xvfb server the benchmark starts for itself (`Xvfb -displayfd`), once on Qt's offscreen platform, and `mbpoll -m rtu -a 1 -r 1 -c 2 -t 4 -b 9600 -P none -l 50 /dev/pts/N` take turns on one simulator, each polling at 50 ms for the same time in every round (three rounds of 10 s by default; `--wakeup-seconds`, `--wakeup-rounds`), with nothing preloaded. From one second after polling began, the benchmark reads each thread's `voluntary_ctxt_switches` (`/proc/PID/task/TID/status`) and its nanoseconds on a processor (`/proc/PID/task/TID/schedstat`) at the start and at the end of the span; the transactions are the replies the simulator's log (`--log`) shows written in the span. A voluntary switch is a thread going to sleep (in `poll`, on a futex, waiting for the kernel), so each one is a wake-up to come. Threads are named by their `comm`, the process's first thread as `main`; the port's reader thread is `tq2296e-reader`, Qt's X event thread `QXcbEventQueue`. The processor share is the threads' time together over the span's length; the X server's own time is not in it.
- mbpoll in an xterm (`--only wakeups`, in the same rounds, the fourth turn of each, after mbpoll alone): `xterm -T 'tq2296e-bench mbpoll' -geometry 80x24+0+0 -fa 'DejaVu Sans Mono' -fs 9 -e mbpoll` with the same mbpoll arguments, on the same Xvfb as the window on X, with `LC_ALL=C.UTF-8` (xterm in UTF-8 itself, so that it starts no luit between itself and mbpoll) and no window manager. Its font is DejaVu Sans Mono at 9 points, the window's own size, through Xft: FreeType renders the glyphs in the client, as Qt does for the window, and the X server composites them (XRender); its window is 80 × 24 characters, 644 × 364 pixels, at the screen's top left corner, where nothing covers it, and with nothing else mapped (the window probe has ended by then). mbpoll writes every reading to the terminal as it comes, three lines per transaction, and the xterm reads, scrolls and draws them. Counted are the threads of the xterm and of every process under it (found through the parent field of each `/proc/N/stat` at each sample: mbpoll), from the same `/proc/PID/task/TID` files over the same span as the others; the process's first thread is named by its program (`xterm`, `mbpoll`). Before the xterm is stopped, `xwd -name` dumps its window, which xwd can do only for a window that is mapped and viewable, and the benchmark counts the character lines of the dump that hold a pixel other than the background; a turn counts only where at least half of the 24 show text (the row gives the count of each turn). The X server's own processor time (the nanoseconds of Xvfb's threads) is read over the same spans of the window on X and of the xterm and given in a row of its own, with each master's share and the X server's added together and their ratio; it is in neither share of the row before.
- Where the window's own time goes on X: `tools/bench/profile-window-on-x [build] [seconds] [Hz]` (by hand, not part of `make bench`) runs the same window probe on an Xvfb of its own against the simulator, polling at 50 ms, and samples all its threads with `perf record -e cpu-clock --call-graph dwarf` (20 s at 10 kHz by default); each sample goes to the outermost of the program's steps on its stack (the flush to X under `QBackingStore::flush`, painting under the repaint manager, the response handler, the texts handed over as the paint hold ends, the reply's hand-over in the event thread, the timer's tick and the request, X events; the rest of the event thread is Qt's event loop, and a sample whose innermost frame is the scheduler switching a thread in is the wake-up itself), per transaction from the simulator's log. Instructions were counted once the same way under `valgrind --tool=callgrind` (instrumentation switched on 2 s after polling began, for 20 s, 400 transactions).
- The history window: the real operator window again in a process of its own on the offscreen platform, on `COM2`, a pseudo-terminal whose other side a thread of that process plays the sensor on, answering each request at once with the two measurement registers (as for the added delay above). The history window is opened by the main window's "通讯记录…" action, the entry of its context menu that Ctrl+H also triggers, and waited for until exposed, on its traffic tab, the table following its newest row. Polling: "循环" at 50 ms through Timer2, in one run taking turns in rounds (`--history-rounds`, 12 by default), each turn `--history-seconds` long (5 by default) after a settling second: the history window closed as the operator closes it (the main window alone, the record running), opened again by the same action on its traffic tab, then on its trend tab by "趋势图…"; each turn's processor time is printed, and each open state is given as a ratio to the closed turn of the same round and of all rounds, so that the spread between rounds shows the noise, and as the median of the rounds' ratios, which a round whose closed or open turn alone the machine slowed down moves less. The table's paints on the traffic turns are counted by an event filter on its viewport, the area of each paint's region taken in rows of the table's width. The traffic record's transactions and their states come from the record itself (its summary), set against the requests handed to the port and the replies the sensor wrote; "followed" means the table had a row for every frame in the record and was scrolled to its end after the run. The delay runs from the sensor's clock reading just before it writes a reply to the moment the response handler has put both readings into the main window's fields, for every reply of the traffic turns. It is split at the steady-clock stamp the port's reader thread takes as its `read()` of the reply returns (the stamp the traffic record keeps): before it, the kernel hands the bytes from one side of the pseudo-terminal to the other (a kernel worker pushes them to the line discipline, and the reader thread wakes); after it, the program hands them to the event thread, runs the response handler and shows the readings. Processor time: getrusage (user and system) of the process over each turn, less the sensor thread's own processor clock. Memory: in a second process of the same program, whose history window is opened on its traffic tab and stays there (no polling turns), "单次" is clicked again as soon as the last readings are in, until `--history-transactions` (100,000 by default, the record's capacity) transactions have gone through the record; VmRSS of the main window alone (exposed, a second after start-up), with the history window just opened and its record empty, after those transactions with the table caught up (the trend not drawn yet, as for an operator who keeps to the traffic tab), and again after the trend tab has drawn them; the shares of pages of files (RssFile: the libraries, the CJK fonts) and of the program's own memory (RssAnon) come from the same `/proc/self/status`, and whose the pages of files are from `/proc/self/smaps` at the same moment (Rss of each mapping: fonts, the libraries only the history window loads, the rest). Pages of files are shared with every other Qt program running and are counted in full all the same.
- Start-up in steps (`tq2296e-bench --only startup`, and in the full run): `tq2296e-startup-probe` is the window program as `app/main.cpp` starts it, linking what `tq2296e` links (not Qt Charts: the history window's library is loaded when that window is first opened), copied with that library into a program folder of its own with `comm.set` and the simulator on `COM1`; it prints the steady clock (CLOCK_MONOTONIC, the launching process's clock too) at `main()`, after `QApplication`, after resolving the window's three fonts (the one step added to what `tq2296e` does; the window would do it while being built and painted), after the window is built and `show()` has returned, and once the window is exposed and its first paint event has been delivered. The plain Qt Widgets window it is set against (`tq2296e-startup-peer`, linking Qt Widgets alone) prints the same steps for a window of the same size with a few captions, a reading and a title in the same three fonts. Launch is the clock just before `QProcess::start`, so the first step includes forking the benchmark. One launch of each first, not counted, warms the file cache; then they take turns, `--startup-launches` of each (15 by default), on Qt's offscreen platform and on X (xcb) through an Xvfb started for the purpose; median and smallest to largest of each step. Memory: VmRSS, RssFile and RssAnon of `/proc/self/status` a second after the first paint.
- Soak: `tq2296e-soak`'s run (also `make soak`, 10,000 requests by default), resident memory (VmRSS) before polling, after 100 requests and at the end.
- `Crc16` and the response handler: Google Benchmark (`tq2296e-bench-micro`), median of five repetitions.
- `tq2296e-cli monitor` beside collectd (`--only monitor`, also in the full run; a table of its own, after the Noise section): both are real processes the benchmark starts with a configuration file it writes, for the same sensors, lines, interval and outputs, on the same simulator processes (`tq2296e-sim --baud 9600 --pace` with one `--address` per sensor, on pseudo-terminals), taking turns in each round (`--monitor-rounds`, 2 by default): the monitor, then collectd. collectd is Debian's `collectd-core`: its modbus plugin over RTU through libmodbus (a `<Host>` per line with `Device` and `Baudrate 9600`, a `<Slave>` per sensor, the two registers as two `<Data>` blocks, scale 0.01, `ReadThreads` one per line), its mqtt plugin publishing to the same mosquitto broker the benchmark runs on loopback, write_prometheus on a loopback port, and csv; the monitor has its textfile, MQTT to that broker (with discovery) and CSV. collectd reads each configured register with a request of its own, so a reading of a sensor (both values) is two transactions for it and one for the monitor; every figure is per reading, a sensor's pair of values. Everything is counted outside the masters: requests and replies from the simulators' own logs (`--log`), files from their folders, MQTT from a `mosquitto_sub` on the broker, processor time from the scheduler's nanoseconds of each of the master's threads (/proc/PID/task/TID/schedstat), memory from /proc/PID/status.
- One bus at the line's limit: 32 sensors on one simulated line, each master's interval shorter than a round, so that it asks again as soon as the line lets it; a round is the time from one request to address 1 for register 0 to the next, from the simulator's clock, median of all rounds of a master's turns (`--monitor-bus-seconds` each, 10 s by default, after 2 s to settle). The line's own time is measured as well, in each round before the masters: the benchmark itself asks the 32 sensors in turn with plain `write()` and `read()` on the pseudo-terminal (a bare client). On a pseudo-terminal a request crosses at once, and the simulator sends a reply's nine bytes a character time apart (eight gaps of 10 bits at 9600 baud, 8.33 ms), so the simulated line's round is 32 × 8.33 ms plus 32 times the simulator's turnaround; the bare client's round is that, and the goal (1.10 ×) is taken against it. A real line would add each request's 8 bytes, 32 × 8.33 ms more, to every master alike; the formula 32 × (8 + 9) × 10 / 9600 s (566.7 ms) is given beside it for that line.
- A site: 8 lines of 16 sensors each, every sensor read every second, all three outputs on. Each master's turn: started, 3 s to settle (the broker connected, the first rounds done), then `--monitor-site-seconds` (30 s by default) measured: processor time over that stretch divided by the readings the simulators answered in it (for collectd, its replies to one-register requests halved); resident memory (VmRSS, with RssAnon, the program's own, and RssFile, pages of its libraries) and threads at its end; then SIGTERM and 1.5 s for the last messages. The outputs are counted over the whole turn, start to stop: readings the simulators sent (intact replies), lines in the CSV files (collectd: the lines of its temperature and humidity files, halved), MQTT messages the subscriber saw (the monitor: state messages of intact readings; collectd: its per-value messages, halved), and for the textfile the complete rewrites (renames onto it, seen through inotify) and the sum of its `tq2296e_requests_total` against the requests the simulators logged. write_prometheus serves only the last value of each series over HTTP; its series are counted once, at the end of the measured stretch.

## Noise

- The machine is shared; the load average above shows how busy it was. Round trips, the added delay and the jitter depend on when the scheduler runs the program and the simulator, so their 99th percentiles and largest values move most between runs; medians are steady to about a tenth.
- mbpoll's `-1` figure is dominated by process start-up and varies with the file cache and the load.
- The round trips on the line are well under a millisecond and made of scheduler wake-ups: who waits for a processor shows up there directly, so they move with whatever else the machine runs (the load averages above); the two masters are measured minutes apart at most, the medians of one run compare, those of different runs less so.
- Processor time comes from the kernel's accounting, whose resolution can be as coarse as a scheduler tick (a few milliseconds over the whole period); an idle figure of a few thousandths of a percent is zero within measurement.
- The window's processor time includes painting what changed in software on Qt's offscreen platform: once per transaction, when the reply has been handled, the two counters (and the frame behind them); the response dump, the readings and the indicator only when they show something else than before (a request empties the dump and shows "busy", but that reaches the screen only for a reply that is late); and a text field with the keyboard focus repaints to blink its cursor twice a second, also when idle; the soak row shows the same polling without a window to paint.
- Wake-ups per transaction are counts and move by about a tenth between rounds: a thread wakes less than once per transaction where the reply was there before it went to sleep (more often on a busy machine, where the master runs late), a little more where it waited for a lock or for the kernel's pseudo-terminal worker to finish handing bytes over. Their processor shares move as the others do: waking an idle virtual processor costs several times what waking a busy one does, so compare the masters of one run. mbpoll's share in the wake-up rows is its own work alone; in the rows on the line both masters also pay the preloaded timing library at every `read()` and `write()`, which is a far larger part of mbpoll's small figure than of the window's.
- Why mbpoll in an xterm is the like-for-like peer of the window on X: bare mbpoll's output goes to a pipe the benchmark reads, so showing a reading costs it nothing (its C library even buffers 4 KiB, about 70 transactions, per write), while the window puts every reading and its two counters on screen at every transaction, painting them and sending the pixels to the X server. In an xterm mbpoll's output is line-buffered (three writes per transaction), and the xterm does what showing the readings takes: it wakes for the pseudo-terminal, parses the text, scrolls by three lines and draws them, and flushes its requests to X. The two draw differently: xterm sends text and copy requests that the X server carries out, where Qt draws the window's pixels itself and sends them (`PutImage` through the socket, not shared memory, as `QT_XCB_NO_MITSHM` is set at start-up, so that no completion event comes back to wake Qt's X thread); each one's time in the X server is in the row of its own. Both are measured in the same rounds, so the ratio to the xterm is the figure to judge the window's processor time by; the ratio to bare mbpoll says what showing the readings costs beside polling alone.
- Where the window's own time goes on X (`tools/bench/profile-window-on-x`, four runs of 20 s on this shared machine, with other helpers' builds and benchmarks running; shares of all samples of the window's threads): painting 17-35 %, the counters nearly all of it (under callgrind `CounterLabel::paintEvent` was 34 % of the event thread's instructions, 44 k of 127 k per transaction: blending the digits' glyphs 18 %, `QPainter::begin` 5 %); the flush to X 15-22 %, half of it in the kernel writing the image data to the X server's socket (8 % of the instructions: `xcb_image_put` into the window's server-side pixmap, the clip rectangles, then a copy to the window); the timer's tick and the request written 12-17 % (about a quarter in the kernel, the write to the pseudo-terminal; 16 % of the instructions: checking the window's fields again 4 %, the request written out in hex for the window 3 %, handing it to the port 3 %); the response handler 5-7 % (11 %) and handing its texts to the controls as the paint hold ends 5-6 % (6 %); the reply's hand-over 5-8 % in all (the reader thread's read, time stamp and eventfd write, two thirds in the kernel, 0.8 k instructions per transaction; the event thread's eventfd read and taking the chunks, 4 % of its instructions); Qt's event loop (poll, glib's prepare and check, dispatching events through the event filters) 10-21 %; the threads switched back in after sleeping 5-12 %; X events under 2 %. So painting and flushing, the part mbpoll leaves to a terminal, are 31-57 % of the window's time and its largest part, most of it the two counters' digits; the rest is what any event-driven master with a reader thread pays per transaction: a timer, a request, a hand-over between threads, a handler and the event loop around them. The time per transaction moved between 490 and 970 µs from run to run under perf, and painting's between 100 and 170 µs (the wake-up rows' scheduler counts give 550-650 µs), with what else ran and with perf's own sampling; the shares are the figures, not the times.
- The command-line tool's and mbpoll's figures come from the same run, minutes apart at most; `read` and `-1` each start a process per sample, so they move together with the file cache and the load. A scan's own share is a difference of two large numbers: each of the 248 timeouts ends when the scheduler next runs the program, a fraction of a millisecond late on a busy machine, and the default-timeout scan takes over 20 s in which the load changes, so the short-timeout figure says more about the program's own work. Processor times of the masters polling are the scheduler's own nanoseconds, but what each wake-up costs depends on whether the processor was idle before it (an idle processor of a virtual machine is the slowest to wake), so on a quiet machine both masters' figures run higher than with every core busy and move by a third between runs; compare the masters of one run.
- Start-up includes loading Qt and the fonts; a first run after boot, with cold caches, is slower. Launches on this shared machine spread by a factor of about two between the fastest and the slowest, whoever else runs meanwhile; the steps' medians and the ratio to the plain window, launched in turns with the tool, are the figures to compare. On X the first paint waits for the X server, which shares the machine as well.
- Resident memory depends on the C library's allocator and Qt's caches; growth within a few hundred KiB after the warm-up is not a leak.
- The history window's figures share the machine with the sensor thread in the same process; its processor time is left out, its wake-ups are not, so the delay's tail moves with the load like the other delays. In the runs looked at, its tail came in bursts of a few seconds in which the kernel's hand-over took about 3 ms while the program's own part stayed as it was; the kernel's worker does the same for a real serial adapter's driver, so the hand-over is the line's, not the program's. The memory after 100,000 transactions depends on how fast they went through (the trend and the table draw whatever is there when they look), within a few MiB; the record's own share of it is set by its capacity, not by the time taken. The closed and open turns alternate within seconds in the same process, so a machine that gets busier or quieter moves them alike; the spread of the ratios between rounds is the noise to judge a ratio by. On this machine the same turn of the same program took from 0.7 % to 2.2 % of a core from one 5 s turn to the next, the machine otherwise quiet (what a wake-up costs moves with what the host runs beside it, and this kernel reports no steal time, so a virtual processor's waits for the host count as the program's time); the turns' shares move in step only in part, so many short rounds (12 of 5 s by default, where the runs before took 3 of 20 s) give a steadier ratio than a few long ones in the same time, and their median is moved least by a single slowed turn. Where the memory goes: the record counts the bytes of its store and its index, the table its model's index and one 8-byte section entry of the view's vertical header per row (what Qt 6's header keeps), the trend 40 bytes per point shown (the point in its series, again as drawn, and its time); what the growth holds beyond them is the allocator's own and Qt's caches. The same program measured from a shell instead of the benchmark came out up to about 1 MiB higher in the runs looked at, all of it pages of files (other libraries and fonts), the program's own memory the same: compare the figures of one run. Fixing glibc's mmap and trim thresholds (`GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072`), `malloc_trim(0)` before each figure and a single arena (`glibc.malloc.arena_max=1`) each moved these figures by 0.15 MiB or less, within the run-to-run spread, so the program leaves the allocator as it is.
- The monitor and collectd take turns on the same simulators within minutes, but what a wake-up costs moves with whatever else the machine runs: in the runs looked at, collectd's processor time per reading moved by a factor of two between runs of a few minutes apart, the monitor's less; the rounds are given one by one, and only the ratio of one run says something. Both masters spend most of their processor time being woken (for each byte of a paced reply for libmodbus; the monitor, once a reply has begun, sleeps through all but its last byte), so the figures run higher on an idle machine. Resident memory counts the pages of shared libraries in full: most of the monitor's is Qt Core, ICU and OpenSSL (which libmosquitto initialises), pages every other Qt program on the machine shares; RssAnon is the part that is the monitor's alone.
)");
    // The monitor's rows arrive already formatted and are added under a heading only when the
    // monitor was measured and produced rows.
    if (!f.monitorRows.isEmpty()) {
        r += QStringLiteral("\n## A site's lines watched (`tq2296e-bench --only monitor`)\n\n");
        r += f.monitorRows;
    }
    return r;
}
