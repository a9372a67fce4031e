// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/pymodbus_peer.h"

#include "tests/support/event_loop.h"

namespace tq::test {

namespace {

// One interpreter path both runs the peer script and checks for pymodbus.
const QString kPython = QStringLiteral("/usr/bin/python3");

}  // namespace

PymodbusPeer::~PymodbusPeer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
}

bool PymodbusPeer::Start(const QStringList& options, QString* error)
{
    // `error` is written without a null check on each failure path, so callers must pass one.
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The script's path comes from the TQ2296E_PYMODBUS_PEER macro; --link tells it where to put
    // its link.
    process_.start(kPython, QStringList{QStringLiteral(TQ2296E_PYMODBUS_PEER),
                                        QStringLiteral("--link"), Link()} +
                                options);
    if (!process_.waitForStarted(10000)) {
        *error = process_.errorString();
        return false;
    }
    // Waits, up to 30 s a round, for a first line on standard output; if the process ends first,
    // its standard error becomes the reason.
    while (!process_.canReadLine() && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(30000);
    }
    if (!process_.canReadLine()) {
        *error = QString::fromUtf8(process_.readAllStandardError());
        return false;
    }
    // The ready line is read and dropped.
    process_.readLine();
    return true;
}

QString PymodbusPeer::Link() const
{
    return dir_.filePath(QStringLiteral("ttyPEER"));
}

QString PymodbusPeer::Log()
{
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
}

bool PymodbusPeer::WaitForSettled(int timeoutMs)
{
    return SpinUntil(
        [this] {
            const QString log = Log();
            // "ignored " lines contain no "request ", so they count on neither side; e.g. 3
            // requests with 2 replies and 1 silent gives 3 == 3.
            return log.count(QLatin1String("request ")) ==
                   log.count(QLatin1String("reply ")) + log.count(QLatin1String("damaged ")) +
                       log.count(QLatin1String("dropped ")) + log.count(QLatin1String("silent "));
        },
        timeoutMs);
}

bool PymodbusThere()
{
    QProcess check;
    check.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pymodbus")});
    return check.waitForFinished(30000) && check.exitStatus() == QProcess::NormalExit &&
           check.exitCode() == 0;
}

}  // namespace tq::test
