#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    bool lost = false;  // the device went away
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

    // Opens the device (or the line across the network) at `baud`, 8N1. On
    // failure `error` names the device and the reason (and the dialout group
    // for a permission error).
    bool Open(const QString& device, int baud, QString* error);
    QString Device() const;
    // What the open line does with the settings asked for, once each (a rate
    // a tcp:// line cannot set).
    QStringList Notes() const
    {
        return notes_;
    }

    // Sends `request` and takes `length` bytes as its reply, checked as a
    // reply coming from `origin`'s address to its function. A missing or
    // damaged reply is asked for again up to `retries` times.
    Exchange Ask(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                 int length, int timeoutMs, int retries, Retry retry = Retry::Any);
    Exchange Ask(const protocol::CommandBuffer& request, int length, int timeoutMs, int retries,
                 Retry retry = Retry::Any)
    {
        return Ask(request, request, length, timeoutMs, retries, retry);
    }

private:
    Exchange Once(const protocol::CommandBuffer& request, const protocol::CommandBuffer& origin,
                  int length, int timeoutMs);

    std::unique_ptr<link::RequestLine> line_;
    QString device_;
    QStringList notes_;
};

// What went wrong with an exchange, in a few words ("no reply within 500 ms").
QString Describe(const Exchange& exchange, int timeoutMs);

}  // namespace tq::cli
