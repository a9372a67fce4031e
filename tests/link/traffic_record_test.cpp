// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "link/traffic_record.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_port.h"
#include "tests/support/wire_frames.h"

// The record of the traffic, fed by the in-memory port with its clock set by
// hand: wire sequences and the transactions they make.

namespace {

using std::chrono::milliseconds;

const char* const kQuery = "01 03 00 00 00 02";
const char* const kReply = "01 03 04 09 C4 17 70";  // 25.00 °C, 60.00 %

struct Step
{
    enum Kind
    {
        Send,
        Receive,
    } kind;
    QByteArray bytes;
    int atMs;
};

Step Send(const char* hex, int atMs)
{
    return {Step::Send, WithCrc(hex), atMs};
}

Step Receive(QByteArray bytes, int atMs)
{
    return {Step::Receive, std::move(bytes), atMs};
}

QByteArray BadCrc(const char* hex)
{
    QByteArray frame = WithCrc(hex);
    frame[frame.size() - 1] = static_cast<char>(frame[frame.size() - 1] ^ 0x01);
    return frame;
}

struct Expected
{
    TransactionState state;
    std::optional<int> responseMs;
    // The states of the pieces read after the request, when they matter.
    std::vector<TransactionState> pieces = {};
};

using enum TransactionState;

struct Sequence
{
    const char* name;
    std::vector<Step> steps;
    std::vector<Expected> transactions;
    // Bytes read that answer no request, as the summary counts them.
    std::uint64_t strayBytes = 0;
};

class Fed
{
public:
    explicit Fed(std::size_t capacity = TrafficRecord::kDefaultCapacity) : record(capacity)
    {
        port.SetPortOpen(true);
        port.SetOnTraffic([this](const TrafficEvent& e) { record.Add(e); });
    }

    void Run(const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            port.steadyNow = std::chrono::steady_clock::time_point(milliseconds(s.atMs));
            port.wallNow = std::chrono::system_clock::time_point(milliseconds(s.atMs));
            if (s.kind == Step::Send) {
                port.Output(s.bytes);
            } else {
                port.Deliver(s.bytes);
            }
        }
    }

    MemoryPort port;
    TrafficRecord record;
};

const std::vector<Sequence>& Sequences()
{
    static const std::vector<Sequence> kAll = {
        {"IntactInTwoChunks",
         {Send(kQuery, 100), Receive(WithCrc(kReply).left(4), 105),
          Receive(WithCrc(kReply).mid(4), 112)},
         {{TransactionState::Intact, 12}}},
        {"CrcBad", {Send(kQuery, 0), Receive(BadCrc(kReply), 9)}, {{TransactionState::Damaged, 9}}},
        {"Short",
         {Send(kQuery, 0), Receive(WithCrc(kReply).left(6), 7)},
         {{TransactionState::Incomplete, 7}}},
        // The reply is whole and its reading taken when its last byte comes:
        // a stray byte after it is a piece of its own, answers no request,
        // is counted as such and takes nothing back.
        {"BytesAfterTheReply",
         {Send(kQuery, 0), Receive(WithCrc(kReply) + QByteArray(1, '\0'), 10), Send(kQuery, 50)},
         {{Intact, 10, {Intact, Stray}}, {None, std::nullopt}},
         1},
        {"StrayByteInALaterChunk",
         {Send(kQuery, 0), Receive(WithCrc(kReply), 10), Receive(QByteArray(1, '\0'), 14),
          Send(kQuery, 50)},
         {{Intact, 10, {Intact, Stray}}, {None, std::nullopt}},
         1},
        // The same before any next request (polling stopped, the newest one).
        {"StrayByteAfterTheLastReply",
         {Send(kQuery, 0), Receive(WithCrc(kReply), 10), Receive(QByteArray(1, '\xFF'), 14)},
         {{Intact, 10, {Intact, Stray}}},
         1},
        {"StrayBytesThatMakeNoFrame",
         {Send(kQuery, 0), Receive(WithCrc(kReply), 10), Receive(QByteArray(2, '\0'), 14),
          Receive(QByteArray(1, '\0'), 16), Send(kQuery, 50)},
         {{Intact, 10, {Intact, Stray, Stray}}, {None, std::nullopt}},
         3},
        {"ReplyTwiceOver",
         {Send(kQuery, 0), Receive(WithCrc(kReply), 10), Receive(WithCrc(kReply), 12)},
         {{Intact, 10, {Intact, Stray}}},
         9},
        // A byte after a reply while an earlier request still waits may start
        // that one's late reply: it is not counted, and once whole it is one.
        {"ByteAfterAReplyThatBecomesALateOne",
         {Send(kQuery, 0), Receive(WithCrc(kReply), 10), Send(kQuery, 100), Send(kQuery, 150),
          Receive(WithCrc(kReply), 165), Receive(WithCrc(kReply).left(1), 170),
          Receive(WithCrc(kReply).mid(1), 172)},
         {{Intact, 10}, {Late, 65}, {Intact, 22, {Late, Intact, Intact}}}},
        {"OtherDevice",
         {Send(kQuery, 0), Receive(WithCrc("02 03 04 09 C4 17 70"), 10)},
         {{TransactionState::Damaged, 10}}},
        {"NoReply",
         {Send(kQuery, 0), Send(kQuery, 500)},
         {{TransactionState::None, std::nullopt}, {TransactionState::None, std::nullopt}}},
        // The first reply comes after the second request: a sensor answers in
        // order, so it is the first request's, late; the second is the
        // second's own.
        {"LateReply",
         {Send(kQuery, 0), Send(kQuery, 100), Receive(WithCrc(kReply), 104),
          Receive(WithCrc(kReply), 111)},
         {{Late, 104}, {Intact, 111 - 100, {Late, Intact}}}},
        {"TwoRepliesInOneChunkAreSplit",
         {Send(kQuery, 0), Send(kQuery, 100), Receive(WithCrc(kReply) + WithCrc(kReply), 111)},
         {{Late, 111}, {Intact, 11, {Late, Intact}}}},
        {"LateReplyAloneAnswersTheWaitingRequest",
         {Send(kQuery, 0), Send(kQuery, 100), Receive(WithCrc(kReply), 104)},
         {{Late, 104}, {None, std::nullopt, {Late}}}},
        // A sensor answering after 70 ms, polled every 50 ms: every reply is
        // late by its own 70 ms, none is the next request's at 20 ms.
        {"RepliesSlowerThanTheInterval",
         {Send(kQuery, 0), Send(kQuery, 50), Receive(WithCrc(kReply), 70), Send(kQuery, 100),
          Receive(WithCrc(kReply), 120), Send(kQuery, 150), Receive(WithCrc(kReply), 170),
          Send(kQuery, 200)},
         {{Late, 70},
          {Late, 70, {Late}},
          {Late, 70, {Late}},
          {None, std::nullopt, {Late}},
          {None, std::nullopt}}},
        // Replies usually take 10 ms; one request is lost: the next reply is
        // its own request's, not the lost one's 60 ms late.
        {"LostRequestAmongQuickReplies",
         {Send(kQuery, 0), Receive(WithCrc(kReply), 10), Send(kQuery, 50), Send(kQuery, 100),
          Receive(WithCrc(kReply), 110)},
         {{Intact, 10}, {None, std::nullopt}, {Intact, 10}}},
        // Two requests reach the sensor late, together, and are answered one
        // after the other: the first reply is the earlier request's.
        {"TwoRequestsAnsweredTogether",
         {Send(kQuery, 0), Receive(WithCrc(kReply), 10), Send(kQuery, 100), Send(kQuery, 150),
          Receive(WithCrc(kReply), 165), Receive(WithCrc(kReply), 172)},
         {{Intact, 10}, {Late, 65}, {Intact, 22, {Late, Intact}}}},
        {"RegisterWriteEcho",
         {Send("FA 06 0A 00 00 64", 0), Receive(WithCrc("FA 06 0A 00 00 64"), 15)},
         {{TransactionState::Intact, 15}}},
        // The address read as the bundled simulator answers it: address,
        // function, byte count, a word, CRC.
        {"AddressRead",
         {Send("FA 25 00 00 00 00", 0), Receive(QByteArray::fromHex("0125020001"
                                                                    "72CC"),
                                                8)},
         {{TransactionState::Intact, 8}}},
        {"AddressReadInPieces",
         {Send("FA 25 00 00 00 00", 0), Receive(QByteArray::fromHex("012502"), 5),
          Receive(QByteArray::fromHex("000172CC"), 8)},
         {{TransactionState::Intact, 8, {Intact, Intact}}}},
        {"AddressReadShort",
         {Send("FA 25 00 00 00 00", 0), Receive(QByteArray::fromHex("0125020001"), 8)},
         {{TransactionState::Incomplete, 8}}},
        {"AddressReadBadCrc",
         {Send("FA 25 00 00 00 00", 0), Receive(QByteArray::fromHex("012502000172CD"), 8)},
         {{TransactionState::Damaged, 8}}},
        {"ExceptionReply",
         {Send(kQuery, 0), Receive(WithCrc("01 83 02"), 6)},
         {{TransactionState::Intact, 6}}},
        {"BytesBeforeAnyRequestBelongToNone",
         {Receive(WithCrc(kReply), 0), Send(kQuery, 10)},
         {{TransactionState::None, std::nullopt}}},
    };
    return kAll;
}

class WireSequence : public testing::TestWithParam<Sequence>
{
};

TEST_P(WireSequence, GivesTransactionsAndResponseTimes)
{
    Fed fed;
    fed.Run(GetParam().steps);
    const auto& kept = fed.record.Transactions();
    ASSERT_EQ(kept.size(), GetParam().transactions.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        const Expected& want = GetParam().transactions[i];
        EXPECT_EQ(kept[i].number, i + 1);
        EXPECT_EQ(kept[i].state, want.state);
        if (want.responseMs) {
            ASSERT_TRUE(kept[i].responseTime);
            EXPECT_EQ(*kept[i].responseTime, milliseconds(*want.responseMs));
        } else {
            EXPECT_FALSE(kept[i].responseTime);
        }
        if (!want.pieces.empty()) {
            std::vector<TransactionState> pieces;
            for (const ChunkStamp& c : kept[i].chunks) {
                pieces.push_back(c.state);
            }
            EXPECT_EQ(pieces, want.pieces);
        }
    }
    EXPECT_EQ(fed.record.Summary().stray, GetParam().strayBytes);
}

INSTANTIATE_TEST_SUITE_P(TrafficRecord, WireSequence, testing::ValuesIn(Sequences()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TrafficRecord, KeepsRequestAndChunksWithTheirStamps)
{
    Fed fed;
    fed.Run({Send(kQuery, 100), Receive(WithCrc(kReply).left(4), 105),
             Receive(WithCrc(kReply).mid(4), 112)});
    const Transaction& t = fed.record.Transactions().front();
    EXPECT_EQ(t.request.bytes, WithCrc(kQuery));
    EXPECT_EQ(t.request.wall, std::chrono::system_clock::time_point(milliseconds(100)));
    EXPECT_EQ(t.reply, WithCrc(kReply));
    EXPECT_EQ(t.expectedLength, 9);
    ASSERT_EQ(t.chunks.size(), 2u);
    EXPECT_EQ(t.chunks[0].size, 4);
    EXPECT_EQ(t.chunks[0].wall, std::chrono::system_clock::time_point(milliseconds(105)));
    EXPECT_EQ(t.chunks[1].size, 5);
}

struct ReadingCase
{
    const char* name;
    const char* reply;
    double temperature;
    double humidity;
    bool temperatureFault;
    bool humidityFault;
};

class MeasurementReply : public testing::TestWithParam<ReadingCase>
{
};

TEST_P(MeasurementReply, GivesTheReading)
{
    Fed fed;
    fed.Run({Send(kQuery, 0), Receive(WithCrc(GetParam().reply), 10)});
    const Transaction& t = fed.record.Transactions().front();
    ASSERT_EQ(t.state, TransactionState::Intact);
    ASSERT_TRUE(t.reading);
    EXPECT_EQ(t.reading->address, 1);
    EXPECT_DOUBLE_EQ(t.reading->temperature, GetParam().temperature);
    EXPECT_DOUBLE_EQ(t.reading->humidity, GetParam().humidity);
    EXPECT_EQ(t.reading->temperatureFault, GetParam().temperatureFault);
    EXPECT_EQ(t.reading->humidityFault, GetParam().humidityFault);
}

INSTANTIATE_TEST_SUITE_P(
    TrafficRecord, MeasurementReply,
    testing::Values(ReadingCase{"Positive", "01 03 04 09 C4 17 70", 25.0, 60.0, false, false},
                    ReadingCase{"Negative", "01 03 04 FF 38 00 00", -2.0, 0.0, false, false},
                    ReadingCase{"TemperatureFault", "01 03 04 FF FF 17 70", 0.0, 60.0, true, false},
                    ReadingCase{"HumidityFault", "01 03 04 09 C4 FF FF", 25.0, 0.0, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TrafficRecord, NoReadingWithoutBothRegisters)
{
    Fed fed;
    fed.Run({Send("01 03 00 00 00 01", 0), Receive(WithCrc("01 03 02 09 C4"), 5),
             Send("01 03 00 01 00 02", 10), Receive(WithCrc("01 03 04 17 70 00 00"), 15),
             Send(kQuery, 20), Receive(BadCrc(kReply), 25)});
    for (const Transaction& t : fed.record.Transactions()) {
        EXPECT_FALSE(t.reading) << t.number;
    }
}

// The response times cover every transaction that had a reply: a damaged
// one that took longest shows as the maximum.
TEST(TrafficRecord, SummaryCountsStatesAndRanksEveryResponseTime)
{
    Fed fed;
    std::vector<Step> steps;
    int now = 0;
    // Ten intact replies taking 10, 20 ... 100 ms, then one of each other state.
    for (int ms = 100; ms >= 10; ms -= 10) {
        steps.push_back(Send(kQuery, now));
        steps.push_back(Receive(WithCrc(kReply), now + ms));
        now += 1000;
    }
    steps.push_back(Send(kQuery, now));
    steps.push_back(Receive(BadCrc(kReply), now + 150));
    steps.push_back(Send(kQuery, now + 1000));
    steps.push_back(Receive(WithCrc(kReply).left(3), now + 1001));
    steps.push_back(Send(kQuery, now + 2000));
    fed.Run(steps);

    const TrafficSummary s = fed.record.Summary();
    EXPECT_EQ(s.requests, 13u);
    EXPECT_EQ(s.intact, 10u);
    EXPECT_EQ(s.damaged, 1u);
    EXPECT_EQ(s.incomplete, 1u);
    EXPECT_EQ(s.none, 1u);
    EXPECT_EQ(s.late, 0u);
    EXPECT_EQ(s.timed, 12u);
    EXPECT_EQ(s.minimum, milliseconds(1));
    EXPECT_EQ(s.median, milliseconds(50));
    EXPECT_EQ(s.p99, milliseconds(150));
    EXPECT_EQ(s.maximum, milliseconds(150));
    EXPECT_FALSE(s.lateResponse);
}

// Replies slower than the polling interval are told with their own time and
// the time between requests.
TEST(TrafficRecord, SummaryTellsRepliesKeepComingLate)
{
    Fed fed;
    std::vector<Step> steps;
    for (int i = 0; i < 40; ++i) {
        steps.push_back(Send(kQuery, i * 50));
        if (i > 0) {
            steps.push_back(Receive(WithCrc(kReply), (i - 1) * 50 + 70));
        }
    }
    fed.Run(steps);
    const TrafficSummary s = fed.record.Summary();
    EXPECT_EQ(s.late, 39u);
    EXPECT_EQ(s.intact, 0u);
    EXPECT_EQ(s.lateResponse, milliseconds(70));
    EXPECT_EQ(s.requestGap, milliseconds(50));
}

// A device that keeps talking after one request: what the transaction keeps
// stays bounded, and the rest is counted.
TEST(TrafficRecord, OneTransactionKeepsABoundedPart)
{
    Fed fed;
    fed.Run({Send(kQuery, 0), Receive(WithCrc(kReply), 10)});
    const QByteArray noise(100, '\x55');
    for (int i = 0; i < 10000; ++i) {
        fed.Run({Receive(noise, 11 + i)});
    }
    const Transaction& t = fed.record.Transactions().front();
    EXPECT_LE(t.reply.size(), TrafficRecord::kMaxReplyBytes);
    EXPECT_LE(t.chunks.size(), TrafficRecord::kMaxChunks);
    EXPECT_EQ(t.reply.size() + static_cast<qsizetype>(t.unkeptBytes), 9 + 10000 * 100);
    EXPECT_GT(t.unkeptChunks, 9000u);
    // Its reply was whole before the noise, which answers no request.
    EXPECT_EQ(t.state, TransactionState::Intact);
    EXPECT_EQ(t.responseTime, milliseconds(10));
    EXPECT_EQ(fed.record.Summary().stray, 10000u * 100u);
    EXPECT_EQ(t.chunks.back().state, TransactionState::Stray);
}

void ExpectSameReading(const std::optional<Reading>& a, const std::optional<Reading>& b)
{
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
        EXPECT_EQ(a->address, b->address);
        EXPECT_EQ(a->rawTemperature, b->rawTemperature);
        EXPECT_EQ(a->rawHumidity, b->rawHumidity);
        EXPECT_EQ(a->temperature, b->temperature);
        EXPECT_EQ(a->humidity, b->humidity);
        EXPECT_EQ(a->temperatureFault, b->temperatureFault);
        EXPECT_EQ(a->humidityFault, b->humidityFault);
    }
}

// A transaction that can no longer change is kept compactly: it reads back
// exactly as it was while it still could, whatever was in it, and so does a
// record that keeps fewer of them.
void ExpectSame(const Transaction& a, const Transaction& b)
{
    SCOPED_TRACE(b.number);
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.request.steady, b.request.steady);
    EXPECT_EQ(a.request.wall, b.request.wall);
    EXPECT_EQ(a.request.bytes, b.request.bytes);
    EXPECT_EQ(a.reply, b.reply);
    ASSERT_EQ(a.chunks.size(), b.chunks.size());
    for (std::size_t k = 0; k < a.chunks.size(); ++k) {
        const ChunkStamp& x = a.chunks[k];
        const ChunkStamp& y = b.chunks[k];
        EXPECT_EQ(x.steady, y.steady) << k;
        EXPECT_EQ(x.wall, y.wall) << k;
        EXPECT_EQ(x.size, y.size) << k;
        EXPECT_EQ(x.offset, y.offset) << k;
        EXPECT_EQ(x.startsFrame, y.startsFrame) << k;
        EXPECT_EQ(x.state, y.state) << k;
        EXPECT_EQ(x.answers, y.answers) << k;
        EXPECT_EQ(x.sinceAnswered, y.sinceAnswered) << k;
    }
    EXPECT_EQ(a.unkeptBytes, b.unkeptBytes);
    EXPECT_EQ(a.unkeptChunks, b.unkeptChunks);
    EXPECT_EQ(a.expectedLength, b.expectedLength);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.responseTime, b.responseTime);
    ExpectSameReading(a.reading, b.reading);
    EXPECT_EQ(a.readingWall, b.readingWall);
    EXPECT_EQ(a.framed, b.framed);
    EXPECT_EQ(a.unframed, b.unframed);
    EXPECT_EQ(a.ownFrom, b.ownFrom);
    EXPECT_EQ(a.ownTo, b.ownTo);
    EXPECT_EQ(a.answered, b.answered);
}

// Every wire sequence above one after the other, a faulty reading, a device
// that keeps talking, other requests; the wall clock set apart from the
// steady one, and stepped back once.
std::vector<Step> MixedSteps()
{
    std::vector<Step> steps;
    int offset = 0;
    for (const Sequence& q : Sequences()) {
        for (Step s : q.steps) {
            s.atMs += offset;
            steps.push_back(s);
        }
        offset += 1000;
    }
    steps.push_back(Send(kQuery, offset));
    steps.push_back(Receive(WithCrc("01 03 04 FF FF 17 70"), offset + 12));
    steps.push_back(Send("02 04 00 00 00 02", offset + 100));
    steps.push_back(Receive(WithCrc("02 04 04 09 C4 FF FF"), offset + 130));
    steps.push_back(Send(kQuery, offset + 200));
    steps.push_back(Receive(WithCrc(kReply), offset + 210));
    for (int i = 0; i < 300; ++i) {
        steps.push_back(Receive(QByteArray(7, '\x55'), offset + 211 + i));
    }
    // A reply that takes an hour.
    offset += 1000;
    steps.push_back(Send(kQuery, offset));
    steps.push_back(Receive(WithCrc(kReply), offset + 3600000));
    offset += 3601000;
    for (int i = 0; i < 40; ++i) {
        steps.push_back(Send(i % 3 ? kQuery : "01 06 00 10 00 01", offset + 50 * i));
        if (i % 5 != 4) {
            steps.push_back(Receive(WithCrc(i % 3 ? kReply : "01 06 00 10 00 01"),
                                    offset + 50 * i + 7 + i % 4));
        }
    }

    return steps;
}

void Play(MemoryPort& port, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        port.steadyNow = std::chrono::steady_clock::time_point(milliseconds(s.atMs));
        port.wallNow = std::chrono::system_clock::time_point(
            milliseconds(s.atMs + (s.atMs > 5000 && s.atMs < 9000 ? 3600000 - 7 * s.atMs : 17)));
        if (s.kind == Step::Send) {
            port.Output(s.bytes);
        } else {
            port.Deliver(s.bytes);
        }
    }
}

TEST(TrafficRecord, TransactionsKeptCompactlyReadBackAsTheyWere)
{
    const std::vector<Step> steps = MixedSteps();
    MemoryPort port;
    port.SetPortOpen(true);
    TrafficRecord all;
    TrafficRecord few(10);
    std::vector<Transaction> live;
    port.SetOnTraffic([&](const TrafficEvent& e) {
        all.Add(e);
        few.Add(e);
        // As each one stood the last time it could still change: while a
        // later reply may still be taken as its.
        constexpr std::size_t kOpen = TrafficRecord::kLookBack + 1;
        for (std::size_t i = all.Kept() > kOpen ? all.Kept() - kOpen : 0; i < all.Kept(); ++i) {
            const Transaction t = all.At(i);
            if (live.size() < t.number) {
                live.resize(t.number);
            }
            live[t.number - 1] = t;
        }
    });
    Play(port, steps);

    ASSERT_EQ(all.Kept(), live.size());
    ASSERT_GT(all.Kept(), 60u);
    for (std::size_t i = 0; i < all.Kept(); ++i) {
        ExpectSame(all.At(i), live[i]);
    }
    ASSERT_EQ(few.Kept(), 10u);
    EXPECT_EQ(few.Dropped(), all.Kept() - 10);
    for (std::size_t i = 0; i < few.Kept(); ++i) {
        ExpectSame(few.At(i), live[all.Kept() - 10 + i]);
    }
    // And through the list as the views walk it.
    std::size_t n = 0;
    for (const Transaction& t : all.Transactions()) {
        EXPECT_EQ(t.number, ++n);
    }
    EXPECT_EQ(n, all.Kept());
}

// What the trend reads of a transaction, without unpacking it, is what the
// whole transaction says, for every kind the record keeps; reading it
// unpacks none.
TEST(TrafficRecord, TrendSampleReadsAsTheWholeTransaction)
{
    MemoryPort port;
    port.SetPortOpen(true);
    TrafficRecord record;
    port.SetOnTraffic([&](const TrafficEvent& e) { record.Add(e); });
    Play(port, MixedSteps());
    ASSERT_GT(record.Kept(), 60u);
    std::size_t readings = 0;
    for (std::size_t i = 0; i < record.Kept(); ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t unpacked = record.Unpacked();
        const TrendSample s = record.TrendAt(i);
        EXPECT_EQ(record.Unpacked(), unpacked);
        const Transaction t = record.At(i);
        EXPECT_EQ(s.requestWall, t.request.wall);
        EXPECT_EQ(s.measurement, IsMeasurementQuery(t.request.bytes));
        ExpectSameReading(s.reading, t.reading);
        if (t.reading) {
            ++readings;
            EXPECT_EQ(s.readingWall, t.readingWall);
        }
    }
    EXPECT_GT(readings, 20u);
}

TEST(TrafficRecord, KeepsTheNewestAndCountsTheDropped)
{
    Fed fed(3);
    std::vector<Step> steps;
    for (int i = 0; i < 5; ++i) {
        steps.push_back(Send(kQuery, i * 100));
        if (i != 1) {
            steps.push_back(Receive(WithCrc(kReply), i * 100 + 10));
        }
    }
    fed.Run(steps);
    const auto& kept = fed.record.Transactions();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().number, 3u);
    EXPECT_EQ(kept.back().number, 5u);
    const TrafficSummary s = fed.record.Summary();
    EXPECT_EQ(s.dropped, 2u);
    // The counts still hold the dropped ones, the no-reply among them.
    EXPECT_EQ(s.requests, 5u);
    EXPECT_EQ(s.intact, 4u);
    EXPECT_EQ(s.none, 1u);
}

TEST(TrafficRecord, ClearStartsAfresh)
{
    Fed fed(2);
    fed.Run({Send(kQuery, 0), Receive(WithCrc(kReply) + QByteArray(1, '\0'), 5), Send(kQuery, 10),
             Send(kQuery, 20)});
    // The counts cover the dropped transaction.
    EXPECT_EQ(fed.record.Summary().stray, 1u);
    const auto before = fed.record.Revision();
    fed.record.Clear();
    EXPECT_NE(fed.record.Revision(), before);
    EXPECT_TRUE(fed.record.Transactions().empty());
    EXPECT_EQ(fed.record.Summary().requests, 0u);
    EXPECT_EQ(fed.record.Summary().dropped, 0u);
    EXPECT_EQ(fed.record.Summary().stray, 0u);
    fed.Run({Send(kQuery, 30)});
    EXPECT_EQ(fed.record.Transactions().front().number, 1u);
}

}  // namespace
