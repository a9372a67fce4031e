// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/micro_results.h"
#include "tests/support/layer_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// Starts the micro benchmark program from this program's own folder with five repetitions and
// aggregates only. It keeps each benchmark's median real time.
QMap<QString, double> MicroNanoseconds()
{
    QMap<QString, double> ns;
    QProcess micro;
    micro.setStandardInputFile(QProcess::nullDevice());
    micro.start(
        QDir(QCoreApplication::applicationDirPath()).filePath("tq2296e-bench-micro"),
        {QStringLiteral("--benchmark_format=json"), QStringLiteral("--benchmark_repetitions=5"),
         QStringLiteral("--benchmark_report_aggregates_only=true")});
    // If the program does not end within two minutes, or exits with a nonzero code, the map comes
    // back empty.
    if (!micro.waitForFinished(120000) || micro.exitCode() != 0) {
        return ns;
    }
    const QJsonArray runs = QJsonDocument::fromJson(micro.readAllStandardOutput())
                                .object()
                                .value("benchmarks")
                                .toArray();
    // Converts time_unit into nanoseconds: a median of 1.5 in "us" becomes 1500. An unknown unit
    // keeps the value as it is.
    const QMap<QString, double> scale = {{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    for (const QJsonValue& run : runs) {
        const QJsonObject o = run.toObject();
        // Every aggregate other than the median, such as the mean, is skipped.
        if (o.value("aggregate_name").toString() != QLatin1String("median")) {
            continue;
        }
        // Entries are keyed by run_name, so a later entry with the same name replaces an earlier
        // one.
        ns.insert(
            o.value("run_name").toString(),
            o.value("real_time").toDouble() * scale.value(o.value("time_unit").toString(), 1));
    }
    return ns;
}
