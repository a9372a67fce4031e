// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/memory_port.h"

#include <algorithm>
#include "tests/support/layer_names.h"

namespace tq::test {

bool MemoryPort::SetCommPort(int n)
{
    // Numbers outside 1..255 are refused.
    if (n < 1 || n > 255) {
        return false;
    }
    // As strict as the real port: another port cannot be chosen while one is open.
    if (open_ && n != commPort_) {
        return false;
    }
    // Setting the same number again while open is accepted.
    commPort_ = n;
    return true;
}

int MemoryPort::CommPort() const
{
    return commPort_;
}

bool MemoryPort::SetSettings(const QString& settings)
{
    // A string ParseLineSettings rejects leaves the previous settings in place.
    if (!ParseLineSettings(settings, nullptr)) {
        return false;
    }
    settings_ = settings;
    return true;
}

QString MemoryPort::Settings() const
{
    return settings_;
}

bool MemoryPort::PortOpen() const
{
    return open_;
}

bool MemoryPort::SetPortOpen(bool open)
{
    // A call with no change succeeds without counting an open or a close.
    if (open == open_) {
        return true;
    }
    if (open) {
        // A port listed in unopenable refuses to open, and the refusal is not counted in opens.
        if (std::find(unopenable.begin(), unopenable.end(), commPort_) != unopenable.end()) {
            return false;
        }
        ++opens;
        // Opening starts with an empty buffer and re-arms the receive event.
        buffer_.clear();
        armed_ = true;
    } else {
        ++closes;
    }
    open_ = open;
    return true;
}

void MemoryPort::SetInputMode(ComInputMode mode)
{
    inputMode = mode;
}

ComInputMode MemoryPort::InputMode() const
{
    return inputMode;
}

void MemoryPort::SetInputLen(int n)
{
    inputLen = n;
}

int MemoryPort::InBufferCount() const
{
    return static_cast<int>(buffer_.size());
}

void MemoryPort::SetInBufferCount(int n)
{
    // Only 0 is honoured, as a flush; any other count is ignored.
    if (n == 0) {
        buffer_.clear();
        armed_ = true;
    }
}

int MemoryPort::OutBufferCount() const
{
    return 0;
}

void MemoryPort::SetOutBufferCount(int /*n*/) {}

void MemoryPort::SetRThreshold(int n)
{
    // A negative value becomes 0, which turns the receive event off. Setting any threshold re-arms
    // it.
    rThreshold_ = std::max(0, n);
    armed_ = true;
}

int MemoryPort::RThreshold() const
{
    return rThreshold_;
}

void MemoryPort::SetSThreshold(int n)
{
    sThreshold = n;
}

bool MemoryPort::Output(const QByteArray& bytes)
{
    if (!open_ || failOutput) {
        return false;
    }
    sent.push_back(bytes);
    Report(TrafficEvent::Direction::Written, bytes);
    return true;
}

QByteArray MemoryPort::Input()
{
    QByteArray all;
    // The swap leaves buffer_ empty. Re-arming means the next Deliver that reaches the threshold
    // raises the event again.
    all.swap(buffer_);
    armed_ = true;
    return all;
}

ComEvent MemoryPort::CommEvent() const
{
    return event_;
}

void MemoryPort::Deliver(const QByteArray& bytes)
{
    // Bytes delivered to a closed port are dropped and not reported.
    if (!open_) {
        return;
    }
    buffer_.append(bytes);
    if (!bytes.isEmpty()) {
        Report(TrafficEvent::Direction::Read, bytes);
    }
    // The event fires once per fill. Example: with threshold 4, delivering 2 and then 3 bytes
    // raises it at 5 bytes; a further byte raises nothing until Input, SetInBufferCount(0),
    // SetRThreshold or reopening re-arms it.
    if (armed_ && rThreshold_ > 0 && buffer_.size() >= rThreshold_) {
        armed_ = false;
        event_ = ComEvent::Receive;
        RaiseOnComm();
    }
}

void MemoryPort::DeliverEvent(ComEvent code)
{
    event_ = code;
    RaiseOnComm();
}

void MemoryPort::Vanish()
{
    // DeviceLost is raised even when the port was already closed; only an open port counts a
    // close.
    if (open_) {
        open_ = false;
        buffer_.clear();
        ++closes;
    }
    DeliverEvent(ComEvent::DeviceLost);
}

void MemoryPort::Report(TrafficEvent::Direction direction, const QByteArray& bytes)
{
    TrafficEvent event;
    event.direction = direction;
    // Traffic is stamped with the test's hand-set clocks, not the real time.
    event.chunk = Stamped{steadyNow, wallNow, bytes};
    RaiseTraffic(event);
}

}  // namespace tq::test
