#pragma once

#include <functional>

#include <QByteArray>
#include <QSerialPort>
#include <QString>

namespace tq::link {

// A serial line used one request at a time by a program that may wait for
// the reply: written and read on the calling thread with QSerialPort's own
// blocking calls, with no event loop and no reader thread. The window must
// never wait like this; the command line can, and then costs per request
// what a plain master costs.
class BlockingLine
{
public:
    // Opens `device` at `baud`, 8N1, no flow control, both directions empty.
    // On failure `error` is the system's reason.
    bool Open(const QString& device, int baud, QString* error);
    bool IsOpen() const;
    // The device answered with an error that ends its use (unplugged, the
    // other end of a pseudo-terminal gone).
    bool Lost() const
    {
        return lost_;
    }

    // Drops what arrived before this request, then writes all of it.
    bool Send(const QByteArray& request, int timeoutMs);

    // Appends to `reply` what arrives until `whole` says it is complete or
    // `timeoutMs` have passed since the call. False when the line was lost.
    // A readable stop descriptor ends the wait at once (see SetStopFd).
    bool Receive(QByteArray* reply, int timeoutMs,
                 const std::function<bool(const QByteArray&)>& whole);

    // After a request went unanswered in time: takes what still arrives
    // until the line has been quiet for `quietMs` (at most `limitMs` in all),
    // then drops what is left, so that a late reply is never taken as the
    // answer to the next request. Returns the bytes that came, and in
    // `firstMs` how long after the call the first of them came (-1: none).
    QByteArray WaitForQuiet(int quietMs, int limitMs, qint64* firstMs);

    // A descriptor (the read end of a pipe a signal handler writes to) that,
    // once readable, ends every wait of this line; -1 for none.
    void SetStopFd(int fd)
    {
        stopFd_ = fd;
    }
    bool Stopped() const;

private:
    void NoteError();
    // Waits until bytes can be read, the stop descriptor is readable or
    // `ms` have passed; true when bytes came in (read into the port).
    bool WaitReadable(int ms);

    QSerialPort serial_;
    bool lost_ = false;
    int stopFd_ = -1;
};

}  // namespace tq::link
