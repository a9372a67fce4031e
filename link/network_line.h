// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QString>

#include "link/port.h"
#include "link/remote_address.h"
#include "link/request_line.h"
#include "link/telnet_com_port.h"

class QTcpSocket;

namespace tq::link {

// Connects `socket` to `address` and, for rfc2217, offers the COM port
// option and sets `line`, all within kRemoteConnectMs, waiting on the
// calling thread. Answers to the SET-* commands are waited for a little
// (their effect should hold before the first request) but not required.
// False with the reason in `error` when the server is not reached, closes,
// refuses the option or leaves it unanswered; a tcp server that closes
// right after the connect (one turning a client away) fails it too. Bytes the server sent before
// the line was ready are dropped; words a server says as it closes are in
// `error`. A readable `stopFd` (-1: none) ends every wait at once.
bool ConnectRemote(QTcpSocket& socket, const RemoteAddress& address, const LineSettings& line,
                   TelnetComPort* telnet, QString* error, int stopFd = -1);

// The command line's line across the network, used as BlockingLine is: one
// request at a time on the calling thread, no event loop.
class NetworkLine final : public RequestLine
{
public:
    NetworkLine();
    ~NetworkLine() override;

    // Connects; `line` is set on an rfc2217 server and ignored on a tcp one.
    // The stop descriptor set before ends the connect too.
    bool Open(const RemoteAddress& address, const LineSettings& line, QString* error);

    bool IsOpen() const override;
    bool Lost() const override
    {
        return lost_;
    }
    bool Send(const QByteArray& request, int timeoutMs) override;
    bool Receive(QByteArray* reply, int timeoutMs,
                 const std::function<bool(const QByteArray&)>& whole) override;
    QByteArray WaitForQuiet(int quietMs, int limitMs, qint64* firstMs) override;

private:
    // Waits until the socket has bytes, the stop descriptor is readable or
    // `ms` have passed; true when bytes came in (read into the socket).
    bool WaitReadable(int ms);
    // Takes what the socket holds: data to `into` (or dropped), and answers
    // the server's requests.
    void Take(QByteArray* into);
    void NoteError();

    std::unique_ptr<QTcpSocket> socket_;
    RemoteAddress address_;
    TelnetComPort telnet_;
    bool lost_ = false;
};

}  // namespace tq::link
