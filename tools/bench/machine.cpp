// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/machine.h"
#include "tests/support/layer_names.h"

#include <unistd.h>

#include <QFile>
#include <QSysInfo>
#include <QtGlobal>

// Reads all of /proc/cpuinfo and returns the text after the first colon of the first "model name"
// line, trimmed. It returns "unknown" when the file cannot be opened or no such line exists.
QString CpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                return QString::fromLocal8Bit(line.mid(line.indexOf(':') + 1)).trimmed();
            }
        }
    }
    return QStringLiteral("unknown");
}

// sysconf gives -1 when it cannot tell, and the cast passes that on as -1.
int Processors()
{
    return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
}

QString LoadAverage()
{
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (!loadavg.open(QIODevice::ReadOnly)) {
        return QStringLiteral("unknown");
    }
    // The file's first three space-separated fields are the averages. Fewer than three gives
    // "unknown".
    const QList<QByteArray> parts = loadavg.readAll().split(' ');
    return parts.size() >= 3 ? QString::fromLatin1(parts[0] + " " + parts[1] + " " + parts[2])
                             : QStringLiteral("unknown");
}

QString SystemLine()
{
    // __VERSION__ is the compiler's version string, pasted in when this file is compiled.
    return QStringLiteral("%1, kernel %2, Qt %3, %4")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion(),
             QString::fromLatin1(qVersion()), QStringLiteral("gcc " __VERSION__));
}
