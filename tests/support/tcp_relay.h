// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTcpServer>

namespace tq::test {

// A TCP relay on a loopback port of its own to a loopback `target` port,
// each connection taken at once but carried through only after `delayMs`:
// a server slow to answer (a broker far away, or busy). It runs on the
// event loop of the thread that made it, so a test spins that loop while
// the program under test talks through it.
class DelayedRelay : public QObject
{
public:
    DelayedRelay(quint16 target, int delayMs) : target_(target), delayMs_(delayMs) {}
    bool Listen();
    quint16 Port() const
    {
        return server_.serverPort();
    }

private:
    void Take();

    quint16 target_;
    int delayMs_;
    QTcpServer server_;
};

}  // namespace tq::test
