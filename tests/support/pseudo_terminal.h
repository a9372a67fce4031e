// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include "tests/support/layer_names.h"

namespace tq::test {

// A pseudo-terminal pair standing in for a serial device in tests: the code
// under test opens the slave (by its path or through a link such as "COM3"),
// the test plays the device on the master. Both sides are raw (cfmakeraw), so
// bytes pass unchanged and nothing is echoed.
//
// The helper keeps a descriptor of the slave open itself, so the pair stays
// usable while the code under test closes and re-opens its side; through it
// the test can also read the line settings the code under test made.
// CloseMaster() is the device going away: the slave is hung up for everyone.
class PseudoTerminal
{
public:
    PseudoTerminal();  // opens the pair; IsOpen() tells whether that worked
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool IsOpen() const;
    // The slave's device path, e.g. /dev/pts/7.
    QString SlavePath() const;
    int MasterFd() const;
    int SlaveFd() const;

    // Makes dir/name a symbolic link to the slave (replacing what was there);
    // returns the link's path, empty on failure.
    QString LinkInto(const QString& dir, const QString& name) const;

    // Writes all bytes to the master (the device sends them).
    bool Write(const QByteArray& bytes);
    // What has arrived at the master (sent by the code under test): waits,
    // spinning the Qt event loop so the code under test can run, until `count`
    // bytes have arrived or timeoutMs have passed, and returns what arrived
    // (at most `count` bytes; the rest stays for the next read).
    QByteArray Read(int count, int timeoutMs);
    // Everything that arrives at the master within ms, spinning the loop.
    QByteArray ReadFor(int ms);

    // The device vanishes: closes the master, hanging up the slave.
    void CloseMaster();

    // The baud rate currently set on the slave's line (termios), 0 if unknown.
    int SlaveBaudRate() const;
    // The slave's termios flags, for checks of parity, data and stop bits.
    bool SlaveFlags(unsigned* cflag, unsigned* iflag) const;

private:
    void Drain();

    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    QByteArray received_;
};

}  // namespace tq::test
