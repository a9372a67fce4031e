#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include "cli/outcome.h"
#include "link/blocking_line.h"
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
};

// Which failed attempts are asked again.
enum class Retry
{
    Any,
    Silence,  // only a missing reply: a damaged one shows the request arrived
    Damage,   // only a damaged reply: silence means nobody is there
};

// The serial line as a command-line program uses it: one request at a time,
// waiting until the reply is in or the timeout has passed.
class Bus
{
public:
    Bus();
    ~Bus();

    // Opens the device at `baud`, 8N1. On failure `error` names the device
    // and the reason (and the dialout group for a permission error).
    bool Open(const QString& device, int baud, QString* error);
    QString Device() const;
    // The read end of the pipe the stop signals write to: it ends any wait.
    void SetStopFd(int fd);

    // Sends `request` and takes `length` bytes as its reply, checked as a
    // reply coming from `origin`'s address to its function (or from
    // `alsoFrom`, when given). A missing or damaged reply is asked for again
    // up to `retries` times. After an attempt that timed out, the line is
    // left to fall quiet for a further timeout before it is asked again (or
    // before the answer is given, unless silence ends the asking), so that
    // a late reply is neither taken for the next attempt's nor left on the
    // line for the next program.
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
                  int length, int timeoutMs, std::optional<std::uint8_t> alsoFrom, bool settle);

    link::BlockingLine line_;
    QString device_;
};

// What went wrong with an exchange, in a few words ("no reply within 500 ms").
QString Describe(const Exchange& exchange, int timeoutMs);

}  // namespace tq::cli
