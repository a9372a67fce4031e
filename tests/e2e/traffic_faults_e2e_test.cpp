// SPDX-License-Identifier: GPL-3.0-or-later
// The record of the traffic on the real serial port against a sensor that
// leaves replies out, cuts them short and spoils their CRC: what it makes of
// each transaction is what the sensor's log says it did.
#include <cmath>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "form/polling.h"
#include "link/traffic_record.h"
#include "protocol/reply.h"
#include "protocol/requests.h"
#include "tests/e2e/tool_bench.h"
#include "tests/support/layer_names.h"

namespace {

// A reply not whole within this time will not come: the simulator answers at
// once, and the bound leaves room for a loaded machine.
constexpr int kGiveUpMs = 500;
constexpr int kRequests = 36;

// The states the sensor's log gives, one for each request, in order.
std::vector<TransactionState> StatesFromLog(const QString& log)
{
    static const QRegularExpression reply(QStringLiteral(R"(reply   ([0-9A-F ]+)$)"));
    std::vector<TransactionState> states;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("no reply (fault)"))) {
            states.push_back(TransactionState::None);
            continue;
        }
        const QRegularExpressionMatch m = reply.match(line.trimmed());
        if (!m.hasMatch()) {
            continue;
        }
        const QByteArray bytes = QByteArray::fromHex(m.captured(1).toLatin1());
        const int length = ReplyLength(2);
        if (bytes.size() < length) {
            states.push_back(TransactionState::Incomplete);
        } else {
            states.push_back(IsIntactReply(bytes, length) ? TransactionState::Intact
                                                          : TransactionState::Damaged);
        }
    }
    return states;
}

class E2eTrafficRecord : public ToolBench
{
};

TEST_F(E2eTrafficRecord, StatesAndCountsMatchTheSensorsLog)
{
    ASSERT_NO_FATAL_FAILURE(
        StartSensor({"--no-reply", "7", "--short-reply", "5", "--bad-crc", "11"}));
    ASSERT_NO_FATAL_FAILURE(StartTool());
    TrafficRecord record;
    port->SetOnTraffic([&](const TrafficEvent& e) { record.Add(e); });
    ASSERT_NO_FATAL_FAILURE(StartPolling(50));

    // The next request goes out once the reply is handled, or once it has
    // plainly not come whole: so no reply is flushed unread or read late.
    int sent = 0;
    int eventsAtRequest = 0;
    QElapsedTimer sinceRequest;
    const auto answered = [&] { return sent == 0 || panel.Var().ErrCount > eventsAtRequest; };
    const auto settled = [&] {
        return answered() || (sinceRequest.isValid() && sinceRequest.elapsed() >= kGiveUpMs);
    };
    panel.onTimer2 = [&] {
        if (sent < kRequests && settled()) {
            const int events = panel.Var().ErrCount;
            // A tick put off for the short reply's bytes runs at a later one.
            if (Timer2_Timer(panel, *port) == TickOutcome::Ran) {
                eventsAtRequest = events;
                ++sent;
                sinceRequest.start();
            }
        }
    };
    ASSERT_TRUE(WaitUntil([&] { return sent == kRequests && settled(); }, 60000)) << sent;
    cmdStopOnce_Click(panel);
    ASSERT_TRUE(WaitUntil([&] {
        return sensor.LogCount(QStringLiteral("request")) == kRequests &&
               static_cast<int>(StatesFromLog(sensor.Log()).size()) == kRequests;
    })) << sensor.Log().toStdString();

    const std::vector<TransactionState> want = StatesFromLog(sensor.Log());
    std::vector<TransactionState> got;
    for (const Transaction& t : record.Transactions()) {
        got.push_back(t.state);
    }
    EXPECT_EQ(got, want) << sensor.Log().toStdString();

    const TrafficSummary s = record.Summary();
    const auto count = [&](TransactionState state) {
        return static_cast<std::uint64_t>(std::count(want.begin(), want.end(), state));
    };
    EXPECT_EQ(s.requests, static_cast<std::uint64_t>(kRequests));
    EXPECT_EQ(s.intact, count(TransactionState::Intact));
    EXPECT_EQ(s.damaged, count(TransactionState::Damaged));
    EXPECT_EQ(s.incomplete, count(TransactionState::Incomplete));
    EXPECT_EQ(s.none, count(TransactionState::None));
    // Every kind of fault came up.
    EXPECT_GT(s.damaged, 0u);
    EXPECT_GT(s.incomplete, 0u);
    EXPECT_GT(s.none, 0u);
}

// One line of the sensor's log: a request it took or a reply it sent, and
// when (seconds since it started).
struct LogLine
{
    bool request = false;
    double at = 0;
};

std::vector<LogLine> RequestsAndReplies(const QString& log)
{
    static const QRegularExpression line(QStringLiteral(R"(^\s*([0-9.]+) (request|reply  ) )"));
    std::vector<LogLine> lines;
    for (const QString& text : log.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch()) {
            lines.push_back({m.captured(2) == QLatin1String("request"), m.captured(1).toDouble()});
        }
    }
    return lines;
}

// The sensor answers 70 ms after each request, polled every 50 ms: replies
// come after the next request has gone out. Each transaction is what the
// sensor's log says of its request: answered after the next request went out
// (late) or before it (intact), in the sensor's 70 ms or more, never the next
// request's reply at 20 ms.
TEST_F(E2eTrafficRecord, RepliesSlowerThanTheIntervalAreTheirOwnRequestsLate)
{
    constexpr int kDelayMs = 70;
    constexpr int kSlow = 30;
    ASSERT_NO_FATAL_FAILURE(StartSensor({"--delay", QString::number(kDelayMs)}));
    ASSERT_NO_FATAL_FAILURE(StartTool());
    TrafficRecord record;
    port->SetOnTraffic([&](const TrafficEvent& e) { record.Add(e); });
    ASSERT_NO_FATAL_FAILURE(StartPolling(50));
    int sent = 0;
    bool inTick = false;
    panel.onTimer2 = [&] {
        if (sent >= kSlow || inTick) {
            return;
        }
        inTick = true;
        // A tick put off for a reply arriving is tried again, as the window does.
        TickOutcome outcome = TickOutcome::PutOff;
        WaitUntil([&] { return (outcome = Timer2_Timer(panel, *port)) != TickOutcome::PutOff; },
                  1000);
        if (outcome == TickOutcome::Ran) {
            ++sent;
        }
        inTick = false;
    };
    ASSERT_TRUE(WaitUntil([&] { return sent == kSlow; }, 60000)) << sent;
    cmdStopOnce_Click(panel);
    ASSERT_TRUE(WaitUntil([&] {
        return sensor.LogCount(QStringLiteral("reply  ")) == kSlow &&
               !record.Transactions().empty() && record.Transactions().back().answered;
    })) << sensor.Log().toStdString();

    const std::vector<LogLine> lines = RequestsAndReplies(sensor.Log());
    std::vector<double> requests;
    std::vector<double> replies;
    std::vector<std::size_t> requestsBeforeReply;  // for each reply
    for (const LogLine& l : lines) {
        if (l.request) {
            requests.push_back(l.at);
        } else {
            replies.push_back(l.at);
            requestsBeforeReply.push_back(requests.size());
        }
    }
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kSlow)) << sensor.Log().toStdString();
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kSlow));
    const auto& kept = record.Transactions();
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kSlow));
    int late = 0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        SCOPED_TRACE(k);
        const Transaction& t = kept[k];
        // The sensor answers in order: reply k is request k's. It came late
        // when the sensor had taken request k + 1 before sending it.
        const bool lateInLog = requestsBeforeReply[k] > k + 1;
        // The log has the reply before its last byte is written and a request
        // when it has come in: within a few milliseconds of each other the
        // order on the line cannot be told from it.
        const bool close =
            k + 1 < requests.size() && std::abs(replies[k] - requests[k + 1]) < 0.003;
        if (!close) {
            EXPECT_EQ(t.state, lateInLog ? TransactionState::Late : TransactionState::Intact)
                << sensor.Log().toStdString();
        }
        ASSERT_TRUE(t.responseTime);
        EXPECT_GE(*t.responseTime, std::chrono::milliseconds(kDelayMs));
        EXPECT_TRUE(t.reading);
        late += lateInLog ? 1 : 0;
        // Where it came late, the row it was read in names its request.
        if (lateInLog && !close && k + 1 < kept.size()) {
            const Transaction& next = kept[k + 1];
            ASSERT_FALSE(next.chunks.empty());
            EXPECT_EQ(next.chunks.front().state, TransactionState::Late);
            EXPECT_EQ(next.chunks.front().answers, t.number);
        }
    }
    // At 50 ms against 70 ms, most replies come after the next request.
    EXPECT_GT(late, kSlow / 2);
    const TrafficSummary s = record.Summary();
    EXPECT_EQ(s.intact + s.late, static_cast<std::uint64_t>(kSlow));
    EXPECT_EQ(s.damaged, 0u);
    EXPECT_GE(*s.minimum, std::chrono::milliseconds(kDelayMs));
}

// At 1200 baud the sensor's reply takes 75 ms on the line, byte by byte,
// longer than the 50 ms interval: a tick falling while it arrives waits for
// it instead of sending into it (on RS-485 the request would collide with the
// reply, and the query would flush the reply's first bytes). Every request is
// answered whole, and no request goes out between a reply's first byte and its
// last.
TEST_F(E2eTrafficRecord, ATickWaitsForAReplyArriving)
{
    constexpr int kPaced = 12;
    ASSERT_NO_FATAL_FAILURE(StartSensor({"--baud", "1200", "--pace", "--delay", "5"}));
    ASSERT_NO_FATAL_FAILURE(StartTool(1, 1200));
    TrafficRecord record;
    port->SetOnTraffic([&](const TrafficEvent& e) { record.Add(e); });
    ASSERT_NO_FATAL_FAILURE(StartPolling(50));
    int sent = 0;
    int putOff = 0;
    bool inTick = false;
    panel.onTimer2 = [&] {
        if (sent >= kPaced || inTick) {
            return;
        }
        inTick = true;
        TickOutcome outcome = TickOutcome::PutOff;
        WaitUntil(
            [&] {
                outcome = Timer2_Timer(panel, *port);
                putOff += outcome == TickOutcome::PutOff ? 1 : 0;
                return outcome != TickOutcome::PutOff;
            },
            2000);
        sent += outcome == TickOutcome::Ran ? 1 : 0;
        inTick = false;
    };
    ASSERT_TRUE(WaitUntil([&] { return sent == kPaced; }, 60000)) << sent;
    cmdStopOnce_Click(panel);
    ASSERT_TRUE(WaitUntil([&] {
        return sensor.LogCount(QStringLiteral("reply  ")) == kPaced &&
               record.Transactions().back().answered;
    })) << sensor.Log().toStdString();

    EXPECT_EQ(sensor.LogCount(QStringLiteral("request")), kPaced);
    const auto& kept = record.Transactions();
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kPaced));
    for (std::size_t k = 0; k < kept.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(kept[k].state, TransactionState::Intact) << sensor.Log().toStdString();
        ASSERT_FALSE(kept[k].chunks.empty());
        if (k + 1 < kept.size()) {
            EXPECT_GE(kept[k + 1].request.steady, kept[k].chunks.back().steady);
        }
    }
    // The interval is shorter than a reply: ticks did fall while one arrived.
    EXPECT_GT(putOff, 0);
}

}  // namespace
