// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QByteArray>

namespace tq::link {

// A line used one request at a time by a program that may wait for the
// reply (the command line): a local serial device or a line across the
// network. Which one a port name reaches is chosen by OpenRequestLine
// (line_choice.h).
class RequestLine
{
public:
    virtual ~RequestLine() = default;

    virtual bool IsOpen() const = 0;
    // The line ended for good (adapter unplugged, connection dropped).
    virtual bool Lost() const = 0;

    // Drops what arrived before this request, then writes all of it.
    virtual bool Send(const QByteArray& request, int timeoutMs) = 0;

    // Appends to `reply` what arrives until `whole` says it is complete or
    // `timeoutMs` have passed since the call. False when the line was lost.
    // A readable stop descriptor ends the wait at once (see SetStopFd).
    virtual bool Receive(QByteArray* reply, int timeoutMs,
                         const std::function<bool(const QByteArray&)>& whole) = 0;

    // After a request went unanswered in time: takes what still arrives
    // until the line has been quiet for `quietMs` (at most `limitMs` in all),
    // then drops what is left, so that a late reply is never taken as the
    // answer to the next request. Returns the bytes that came, and in
    // `firstMs` how long after the call the first of them came (-1: none).
    virtual QByteArray WaitForQuiet(int quietMs, int limitMs, qint64* firstMs) = 0;

    // A descriptor (the read end of a pipe a signal handler writes to) that,
    // once readable, ends every wait of this line; -1 for none.
    void SetStopFd(int fd)
    {
        stopFd_ = fd;
    }
    bool Stopped() const;

    // The length of the intact reply the next Receive waits for (0: not
    // known). A serial line uses it to sleep through a reply that has begun
    // instead of waking for each of its bytes; the reply is checked as ever.
    void ExpectReplyOf(int bytes)
    {
        expectedReply_ = bytes;
    }

protected:
    int StopFd() const
    {
        return stopFd_;
    }
    int ExpectedReply() const
    {
        return expectedReply_;
    }

private:
    int stopFd_ = -1;
    int expectedReply_ = 0;
};

}  // namespace tq::link
