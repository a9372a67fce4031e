// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "link/port.h"
#include "tests/support/layer_names.h"

namespace tq::test {

// The port without a device, for tests and tools: it records what was output,
// lets the caller deliver received bytes and port events, and raises the
// receive event by the same threshold rule as the serial port.
class MemoryPort final : public Port
{
public:
    bool SetCommPort(int n) override;
    int CommPort() const override;
    bool SetSettings(const QString& settings) override;
    QString Settings() const override;
    bool PortOpen() const override;
    bool SetPortOpen(bool open) override;
    void SetInputMode(ComInputMode mode) override;
    ComInputMode InputMode() const override;
    void SetInputLen(int n) override;
    int InBufferCount() const override;
    void SetInBufferCount(int n) override;
    int OutBufferCount() const override;
    void SetOutBufferCount(int n) override;
    void SetRThreshold(int n) override;
    int RThreshold() const override;
    void SetSThreshold(int n) override;
    bool Output(const QByteArray& bytes) override;
    QByteArray Input() override;
    ComEvent CommEvent() const override;

    // Bytes arriving from the line; raises the receive event when the
    // threshold is reached.
    void Deliver(const QByteArray& bytes);
    // A port event of another kind (a line error, the device going away).
    void DeliverEvent(ComEvent code);
    // The device goes away: the port closes and reports ComEvent::DeviceLost.
    void Vanish();

    // Every frame handed to Output while open, oldest first.
    std::vector<QByteArray> sent;
    // Ports that fail to open (numbers), e.g. a device in use.
    std::vector<int> unopenable;
    // When set, Output writes nothing and reports failure.
    bool failOutput = false;
    // Counts of the operations tests look at.
    int opens = 0;
    int closes = 0;
    ComInputMode inputMode = ComInputMode::Text;
    int inputLen = -1;
    int sThreshold = -1;
    // The clock traffic is stamped with; tests set and advance it by hand.
    std::chrono::steady_clock::time_point steadyNow{};
    std::chrono::system_clock::time_point wallNow{};

private:
    void Report(TrafficEvent::Direction direction, const QByteArray& bytes);

    int commPort_ = 1;
    QString settings_ = QStringLiteral("9600,N,8,1");
    bool open_ = false;
    QByteArray buffer_;
    int rThreshold_ = 0;
    bool armed_ = true;
    ComEvent event_ = ComEvent::None;
};

}  // namespace tq::test
