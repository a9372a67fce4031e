// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/harness/counting_port.h"

#include <chrono>

#include "protocol/crc.h"
#include "tests/support/layer_names.h"

namespace {

// A two-register read reply is nine bytes: address, function, byte count, four data bytes and two
// CRC bytes.
constexpr int kTwoRegisterReply = 9;

bool IsWholeReply(const QByteArray& data)
{
    // Only the first nine bytes are checked: the CRC taken over a frame together with its own
    // appended CRC comes to zero when the frame is intact, so longer input still counts if it
    // starts with a whole reply.
    return data.size() >= kTwoRegisterReply &&
           Crc16Of(reinterpret_cast<const std::uint8_t*>(data.constData()), kTwoRegisterReply) == 0;
}

}  // namespace

std::int64_t NowNs()
{
    // The steady clock's epoch is unspecified, so only differences between two of these values
    // mean anything.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CountingPort::CountingPort(Port& inner) : inner_(inner)
{
    // The window holds its painting from a request to its reply, and keeps
    // its traffic record, by what the port reports; both must see it here too.
    inner_.SetOnTraffic([this](const TrafficEvent& e) { RaiseTraffic(e); });
    // lastInput_ is emptied before the handler runs, so an event whose handler never calls Input
    // is not judged by bytes from an earlier event; Input fills it while RaiseOnComm runs.
    inner_.SetOnComm([this] {
        lastInput_.clear();
        RaiseOnComm();
        if (inner_.CommEvent() == ComEvent::Receive) {
            // Every receive event is counted, whole reply or not, so split or damaged replies show
            // up as extra events.
            ++receiveEvents;
            if (IsWholeReply(lastInput_)) {
                ++wholeReplies;
                // Taken after RaiseOnComm has returned, so the time includes the handler's own
                // work on the reply.
                lastReplyDone = NowNs();
            }
        }
        // Runs last, so it sees the counters already updated for this event.
        if (afterEvent) {
            afterEvent();
        }
    });
}

CountingPort::~CountingPort()
{
    // The traffic callback captures this, so it is cleared before the object goes away while the
    // inner port lives on.
    inner_.SetOnTraffic({});
}

bool CountingPort::SetCommPort(int n)
{
    return inner_.SetCommPort(n);
}

int CountingPort::CommPort() const
{
    return inner_.CommPort();
}

bool CountingPort::SetSettings(const QString& settings)
{
    return inner_.SetSettings(settings);
}

QString CountingPort::Settings() const
{
    return inner_.Settings();
}

bool CountingPort::PortOpen() const
{
    return inner_.PortOpen();
}

bool CountingPort::SetPortOpen(bool open)
{
    return inner_.SetPortOpen(open);
}

void CountingPort::SetInputMode(ComInputMode mode)
{
    inner_.SetInputMode(mode);
}

ComInputMode CountingPort::InputMode() const
{
    return inner_.InputMode();
}

void CountingPort::SetInputLen(int n)
{
    inner_.SetInputLen(n);
}

int CountingPort::InBufferCount() const
{
    return inner_.InBufferCount();
}

void CountingPort::SetInBufferCount(int n)
{
    inner_.SetInBufferCount(n);
}

int CountingPort::OutBufferCount() const
{
    return inner_.OutBufferCount();
}

void CountingPort::SetOutBufferCount(int n)
{
    inner_.SetOutBufferCount(n);
}

void CountingPort::SetRThreshold(int n)
{
    inner_.SetRThreshold(n);
}

int CountingPort::RThreshold() const
{
    return inner_.RThreshold();
}

void CountingPort::SetSThreshold(int n)
{
    inner_.SetSThreshold(n);
}

bool CountingPort::Output(const QByteArray& bytes)
{
    // Counted and timed before the write, so a request whose Output fails is still counted.
    ++requests;
    lastRequest = NowNs();
    if (keepRequestTimes) {
        requestTimes.push_back(lastRequest);
    }
    return inner_.Output(bytes);
}

QByteArray CountingPort::Input()
{
    // Kept for the comm handler's check once the handler returns.
    lastInput_ = inner_.Input();
    return lastInput_;
}

ComEvent CountingPort::CommEvent() const
{
    return inner_.CommEvent();
}
