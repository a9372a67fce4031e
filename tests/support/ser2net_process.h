// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tq::test {

// Debian's ser2net run by a test: one connection from a loopback port to a
// serial device (the simulator's pseudo-terminal), in raw mode or as a
// telnet port with RFC 2217, from a YAML configuration the test writes. The
// destructor stops it.
class Ser2netProcess
{
public:
    enum class Mode
    {
        Raw,
        Rfc2217,
    };

    Ser2netProcess();
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    // Whether ser2net is installed at all.
    static bool Installed();

    // Serves `device` at 9600n81 on a free loopback port (the same port again
    // on a restart) and waits until it listens. False with Error() if not.
    bool Start(Mode mode, const QString& device);
    // SIGTERM, and SIGKILL if that does not end it.
    void Stop();
    bool Running() const;

    quint16 Port() const
    {
        return port_;
    }
    // tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT.
    QString Address() const;
    QString Error() const
    {
        return error_;
    }

private:
    bool Listening() const;

    QTemporaryDir dir_;
    QProcess process_;
    Mode mode_ = Mode::Raw;
    quint16 port_ = 0;
    QString error_;
};

}  // namespace tq::test
