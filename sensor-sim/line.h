// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "sensor-sim/sensor.h"

namespace tq::sim {

// The sensor's end of the serial line: a serial device, or a pseudo-terminal
// whose other end a link points to. Closing it (destruction) removes the link.
class Line
{
public:
    // A new pseudo-terminal in raw mode at the given speed, with a symbolic
    // link at linkPath to its other end. An existing link there (left by an
    // earlier run) is replaced; any other file is left alone and refused.
    static std::unique_ptr<Line> CreatePseudoTerminal(const std::string& linkPath, int baud,
                                                      std::string* error);
    // A serial device set to raw 8N1 at the given speed.
    static std::unique_ptr<Line> OpenDevice(const std::string& device, int baud,
                                            std::string* error);

    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Readable when requests arrive; non-blocking.
    int Fd() const;
    // The device the other side opens.
    const std::string& DevicePath() const;
    // The speed the other side has set, where it can be seen (a
    // pseudo-terminal); 0 where it cannot (a real line).
    int FarEndSpeed() const;

    // What has arrived; false when the line has gone (a device unplugged).
    bool Read(Bytes* out);
    // Writes all bytes; false when some could not be written.
    bool Write(const Bytes& bytes);
    // Waits, at most timeoutMs, until what was written has reached the other
    // side: on a pseudo-terminal until the reader there has taken it, since
    // closing the line would throw away what it has not read yet.
    void Drain(int timeoutMs);

private:
    Line() = default;

    int fd_ = -1;
    int slaveFd_ = -1;  // our own hold on the pseudo-terminal's other end
    std::string devicePath_;
    std::string linkPath_;
};

}  // namespace tq::sim
