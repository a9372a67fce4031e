// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "link/port.h"
#include "tests/support/layer_names.h"

// Sits between the handlers and the real port and takes note of what goes
// through: when each request was written, and which port events brought a
// whole measurement reply. Everything else is passed on unchanged, so the
// handlers behave exactly as they do on the port itself.
class CountingPort final : public Port
{
public:
    explicit CountingPort(Port& inner);
    ~CountingPort() override;
    CountingPort(const CountingPort&) = delete;
    CountingPort& operator=(const CountingPort&) = delete;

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

    // Requests written, and the steady-clock nanoseconds of the last one.
    int requests = 0;
    std::int64_t lastRequest = 0;
    // The time of each request, kept only when asked for (a long run would
    // otherwise grow by them).
    bool keepRequestTimes = false;
    std::vector<std::int64_t> requestTimes;
    // Port events with received data, and those among them that carried a
    // whole two-register measurement reply (nine bytes ending in their CRC).
    int receiveEvents = 0;
    int wholeReplies = 0;
    // Steady-clock nanoseconds when the handler had finished with the last
    // whole reply.
    std::int64_t lastReplyDone = 0;
    // Called after the handler has run for each port event.
    std::function<void()> afterEvent;

private:
    Port& inner_;
    QByteArray lastInput_;
};

// Steady-clock nanoseconds.
std::int64_t NowNs();
