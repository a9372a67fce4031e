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
    virtual bool Receive(QByteArray* reply, int timeoutMs,
                         const std::function<bool(const QByteArray&)>& whole) = 0;
};

}  // namespace tq::link
