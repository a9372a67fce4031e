// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "cli/outcome.h"
#include "link/port.h"
#include "link/request_line.h"
#include "protocol/frame_codec.h"
#include "protocol/reply.h"

namespace tq::cli {

// The outcome of one request with its retries.
struct Exchange
{
    protocol::ReplyCheck check = protocol::ReplyCheck::None;
    QByteArray reply;       // the bytes of the last attempt
    qint64 responseMs = 0;  // from the request written to the reply in, last attempt
    int attempts = 0;
    std::vector<State> tries;  // how each attempt on the line ended
    bool lost = false;         // the device went away
    bool stopped = false;      // a stop was asked for before the answer came
    // A reply that came after its attempt's timeout: how long after that
    // attempt's request its first byte came (-1: none came late).
    qint64 lateMs = -1;
    bool sent = false;  // a request of this exchange was written to the line
    // A whole, intact reply from another address this bus asked before (a
    // scan's earlier address answering late): that address, and how long
    // after its own request the reply was in (-1: none came).
    int lateFrom = -1;
    qint64 lateFromMs = -1;
};

// Which failed attempts are asked again.
enum class Retry
{
    Any,
    Silence,  // only a missing reply: a damaged one shows the request arrived
    Damage,   // only a damaged reply: silence means nobody is there
    // As Damage, for the many silent addresses of a scan: silence ends the
    // asking at once, with no quiet wait after it.
    Scan,
};

// How long the attempts of one request wait for their reply: the first
// `first`, each one after it `again` (one number: both).
struct Waits
{
    Waits(int ms) : first(ms), again(ms) {}  // NOLINT: a plain timeout is both
    Waits(int firstMs, int againMs) : first(firstMs), again(againMs) {}
    int first;
    int again;
};

// The scan's default timeout.
//
// A scan spends nearly all its time waiting out silent addresses, so its
// first request to each address waits only as long as a sensor on this line
// can take to answer: the timeout starts when the request is handed to the
// driver (Send returns once the driver holds it, not once it is on the
// line), so it spans
//   the request's own time on the line (kScanRequestBytes)
//   + the sensor's time to answer (kSensorAnswerMs, counted from the
//     request's last byte to the reply's first)
//   + the longest reply a scan expects on the line (kScanReplyBytes, the
//     measurement's; an exception is shorter)
//   + kAdapterAllowanceMs for what lies between the line and the program: a
//     USB adapter holds a short reply until its latency timer runs out (16 ms
//     by default on FTDI chips), and the program must be scheduled.
// The bytes' time is taken at BitsPerByte of the line, rounded up to a whole
// millisecond. At 9600 baud 8N1 this is 18 + 50 + 20 = 88 ms, and 249
// addresses take under 23 s.
inline constexpr int kScanRequestBytes = 8;
inline constexpr int kScanReplyBytes = 9;
inline constexpr int kSensorAnswerMs = 50;
inline constexpr int kAdapterAllowanceMs = 20;
// Bits one byte takes on `line`: the start bit, the data bits, a parity bit
// if any and the stop bits (1.5 counted as 2).
int BitsPerByte(const link::LineSettings& line);
int ScanTimeoutMs(const link::LineSettings& line);

// The timeouts a scan asks with. `--timeout` given (`givenMs` > 0) is both.
// Otherwise on a serial line the first request to an address waits
// ScanTimeoutMs, and a damaged or late answer is asked for again with the
// long timeout `longMs` (the other commands' default; never shorter than
// the scan's). Across the network (`remote`) the line's own delay is not
// known from its rate, so both are the long timeout.
Waits ScanWaits(int givenMs, int longMs, bool remote, const link::LineSettings& line);

// The serial line as a command-line program uses it: one request at a time,
// waiting until the reply is in or the timeout has passed.
class Bus
{
public:
    Bus();
    ~Bus();

    // Opens the device (or the line across the network) at `baud`, 8N1. On
    // failure `error` names the device and the reason (and the dialout group
    // for a permission error).
    bool Open(const QString& device, int baud, QString* error);
    QString Device() const;
    // The settings the line was opened with, and whether it runs across the
    // network.
    const link::LineSettings& Line() const
    {
        return settings_;
    }
    bool Remote() const
    {
        return remote_;
    }
    // The read end of the pipe the stop signals write to: it ends any wait,
    // and, set before Open, the connect to a line across the network too.
    void SetStopFd(int fd);
    // Asked after each attempt that would be tried again: true ends the
    // asking there (a monitor told to stop waits for no further retries).
    void SetStopAsked(std::function<bool()> asked)
    {
        stopAsked_ = std::move(asked);
    }
    // What the open line does with the settings asked for, once each (a rate
    // a tcp:// line cannot set).
    QStringList Notes() const
    {
        return notes_;
    }

    // Sends `request` and takes `length` bytes as its reply, checked as a
    // reply coming from `origin`'s address to its function (or from
    // `alsoFrom`, when given). A missing or damaged reply is asked for again
    // up to `retries` times; the first attempt waits `waits.first`, each
    // later one `waits.again`. After an attempt that timed out, the line is
    // left to fall quiet for a further timeout before it is asked again (or
    // before the answer is given), so that a late reply is neither taken for
    // the next attempt's nor left on the line for the next program. In
    // Retry::Scan silence ends the asking at once with no quiet wait; only an
    // attempt where something arrived waits for the line to fall quiet. Once a late reply was seen,
    // every later quiet wait lasts at least as long as that reply took. A reply later than the
    // timeout and the quiet wait cannot be told from the next attempt's: RTU replies carry no
    // transaction number.
    Exchange Ask(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                 int length, Waits waits, int retries, Retry retry = Retry::Any,
                 std::optional<std::uint8_t> alsoFrom = std::nullopt);
    Exchange Ask(const protocol::CommandBuffer& request, int length, Waits waits, int retries,
                 Retry retry = Retry::Any)
    {
        return Ask(request, request, length, waits, retries, retry);
    }

private:
    Exchange Once(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                  int length, int timeoutMs, std::optional<std::uint8_t> alsoFrom, Retry retry);
    // Waits for the line to fall quiet after an attempt; notes a late reply.
    void Settle(Exchange* e, int timeoutMs, qint64 waited);

    std::unique_ptr<link::RequestLine> line_;
    QString device_;
    link::LineSettings settings_;
    bool remote_ = false;
    QStringList notes_;
    int stopFd_ = -1;
    std::function<bool()> stopAsked_;
    QElapsedTimer clock_;
    // When the last request to each address was written (clock_, -1: never).
    std::array<qint64, 256> sentAt_;
    // The longest a late reply took after its request in this run (-1: none
    // seen): later quiet waits last at least this long.
    qint64 lateSeenMs_ = -1;
};

// What went wrong with an exchange, in a few words ("no reply within 500 ms").
QString Describe(const Exchange& exchange, int timeoutMs);

}  // namespace tq::cli
