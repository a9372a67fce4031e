// The record of the traffic on the real serial port against a sensor that
// leaves replies out, cuts them short and spoils their CRC: what it makes of
// each transaction is what the sensor's log says it did.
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
            eventsAtRequest = panel.Var().ErrCount;
            Timer2_Timer(panel, *port);
            ++sent;
            sinceRequest.start();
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

}  // namespace
