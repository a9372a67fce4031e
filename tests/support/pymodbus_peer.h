// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tq::test {

// The sensor's registers served by pymodbus (tests/cli/pymodbus_sensor.py,
// Debian's python3-pymodbus), a peer whose protocol code we did not write,
// on a pseudo-terminal with a link in a folder of its own. What it heard
// and answered is its log (its standard error). Stopped by the destructor.
class PymodbusPeer
{
public:
    PymodbusPeer() = default;
    ~PymodbusPeer();
    PymodbusPeer(const PymodbusPeer&) = delete;
    PymodbusPeer& operator=(const PymodbusPeer&) = delete;

    // Starts the script with `options` and waits until its line is ready;
    // false with the reason in `error` otherwise.
    bool Start(const QStringList& options, QString* error);
    QString Link() const;
    // Its log so far: "request UU FF" for each request it took, then
    // "reply   ...", "damaged ..." (sent with a wrong CRC), "dropped ..." or
    // "silent  UU FF" for what became of it; "ignored UU FF" for a request
    // to a unit id it does not serve.
    QString Log();
    // Spins the event loop until every request in the log has its outcome
    // there too.
    bool WaitForSettled(int timeoutMs = 10000);

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString log_;
};

// Whether Debian's python3-pymodbus is there (make test installs it).
bool PymodbusThere();

}  // namespace tq::test
