// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/harness/process_stats.h"
#include "tests/support/layer_names.h"

#include <sys/resource.h>

#include <QFile>

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            bool ok = false;
            // A line such as "VmRSS:    1234 kB" loses its six-character label and surrounding
            // blanks, and the first field, 1234, is parsed; a non-number gives -1.
            const long kib = line.mid(6).trimmed().split(' ').value(0).toLong(&ok);
            return ok ? kib : -1;
        }
    }
    return -1;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // A timeval holds whole seconds plus microseconds; user and system time are added together.
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
