// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tests/support/layer_names.h"
#include "tests/support/wire_frames.h"

#include <QByteArray>
#include <QString>

// A plain client on a serial line, for talking to the simulator byte by byte:
// raw 8N1 at a chosen speed, no event loop needed.
class RawLine
{
public:
    RawLine(const QString& path, int baud);
    ~RawLine();
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;

    bool IsOpen() const;
    bool SetBaud(int baud);
    bool Write(const QByteArray& bytes);
    // Waits until `count` bytes have arrived or timeoutMs have passed.
    QByteArray Read(int count, int timeoutMs = 5000);
    // Whatever has arrived so far, without waiting.
    QByteArray ReadAvailable();

private:
    int fd_ = -1;
};
