// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <memory>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "cli/outcome.h"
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
    // The read end of the pipe the stop signals write to: it ends any wait,
    // and, set before Open, the connect to a line across the network too.
    void SetStopFd(int fd);
    // What the open line does with the settings asked for, once each (a rate
    // a tcp:// line cannot set).
    QStringList Notes() const
    {
        return notes_;
    }

    // Sends `request` and takes `length` bytes as its reply, checked as a
    // reply coming from `origin`'s address to its function (or from
    // `alsoFrom`, when given). A missing or damaged reply is asked for again
    // up to `retries` times. After an attempt that timed out, the line is
    // left to fall quiet for a further timeout before it is asked again (or
    // before the answer is given), so that a late reply is neither taken for
    // the next attempt's nor left on the line for the next program. In
    // Retry::Scan silence ends the asking at once with no quiet wait; only an
    // attempt where something arrived waits for the line to fall quiet. Once a late reply was seen,
    // every later quiet wait lasts at least as long as that reply took. A reply later than the
    // timeout and the quiet wait cannot be told from the next attempt's: RTU replies carry no
    // transaction number.
    Exchange Ask(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                 int length, int timeoutMs, int retries, Retry retry = Retry::Any,
                 std::optional<std::uint8_t> alsoFrom = std::nullopt);
    Exchange Ask(const protocol::CommandBuffer& request, int length, int timeoutMs, int retries,
                 Retry retry = Retry::Any)
    {
        return Ask(request, request, length, timeoutMs, retries, retry);
    }

private:
    Exchange Once(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                  int length, int timeoutMs, std::optional<std::uint8_t> alsoFrom, Retry retry);
    // Waits for the line to fall quiet after an attempt; notes a late reply.
    void Settle(Exchange* e, int timeoutMs, qint64 waited);

    std::unique_ptr<link::RequestLine> line_;
    QString device_;
    QStringList notes_;
    int stopFd_ = -1;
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
