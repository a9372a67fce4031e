// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSerialPort>
#include <QString>

#include "link/request_line.h"

namespace tq::link {

// A serial line used one request at a time by a program that may wait for
// the reply: written and read on the calling thread with QSerialPort's own
// blocking calls, with no event loop and no reader thread. The window must
// never wait like this; the command line can, and then costs per request
// what a plain master costs.
class BlockingLine final : public RequestLine
{
public:
    // Opens `device` at `baud`, 8N1, no flow control, both directions empty.
    // On failure `error` is the system's reason.
    bool Open(const QString& device, int baud, QString* error);
    bool IsOpen() const override;
    // The device answered with an error that ends its use (unplugged, the
    // other end of a pseudo-terminal gone).
    bool Lost() const override
    {
        return lost_;
    }

    // Drops what arrived before this request, then writes all of it.
    bool Send(const QByteArray& request, int timeoutMs) override;

    // Appends to `reply` what arrives until `whole` says it is complete or
    // `timeoutMs` have passed since the call. False when the line was lost.
    // A readable stop descriptor ends the wait at once (see SetStopFd).
    bool Receive(QByteArray* reply, int timeoutMs,
                 const std::function<bool(const QByteArray&)>& whole) override;

    QByteArray WaitForQuiet(int quietMs, int limitMs, qint64* firstMs) override;

private:
    void NoteError();
    // Waits until bytes can be read, the stop descriptor is readable or
    // `ms` have passed; true when bytes came in (read into the port).
    bool WaitReadable(int ms);
    // Lets the rest of a reply that has begun arrive before the next read:
    // sleeps (woken early only by the stop descriptor) for the character
    // times all but the last of the bytes it must still have take at the
    // line's speed, at most until `deadline`.
    void LetRestArrive(const QByteArray& reply, const QDeadlineTimer& deadline);

    QSerialPort serial_;
    int baud_ = 9600;
    bool lost_ = false;
};

}  // namespace tq::link
