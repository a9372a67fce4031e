#include "link/traffic_record.h"

#include <algorithm>
#include <cmath>

#include "protocol/reply.h"
#include "protocol/requests.h"

namespace tq::link {

namespace {

constexpr int kRequestLength = 8;
constexpr int kWriteEchoLength = 8;
// The address read is answered in six bytes, as its handler takes it.
constexpr int kAddressReplyLength = 6;
constexpr int kExceptionLength = 5;

std::uint8_t Byte(const QByteArray& bytes, int i)
{
    return static_cast<std::uint8_t>(bytes[i]);
}

std::optional<protocol::CommandBuffer> AsCommand(const QByteArray& request)
{
    if (request.size() != kRequestLength) {
        return std::nullopt;
    }
    protocol::CommandBuffer cmd{};
    for (int i = 0; i < kRequestLength; ++i) {
        cmd[static_cast<std::size_t>(i)] = Byte(request, i);
    }
    return cmd;
}

// Register 0 holds the temperature and register 1 the humidity; a reading is
// taken only from a reply that holds both.
std::optional<Reading> ReadingOfReply(const QByteArray& request, const QByteArray& reply,
                                      int length)
{
    const int start = Byte(request, 3);
    const std::vector<std::uint16_t> words = protocol::RegisterWords(reply, length);
    if (start > 0 || static_cast<int>(words.size()) < 2) {
        return std::nullopt;
    }
    Reading r;
    r.address = Byte(reply, 0);
    r.rawTemperature = words[0];
    r.rawHumidity = words[1];
    r.temperatureFault = protocol::KindOf(r.rawTemperature) == protocol::WordKind::Fault;
    r.humidityFault = protocol::KindOf(r.rawHumidity) == protocol::WordKind::Fault;
    r.temperature = protocol::ReadingOf(r.rawTemperature);
    r.humidity = protocol::ReadingOf(r.rawHumidity);
    return r;
}

// The nearest rank: the smallest time at least `fraction` of the replies took
// no longer than. Reorders `times`.
std::chrono::microseconds Percentile(std::vector<std::chrono::microseconds>& times, double fraction)
{
    const auto n = times.size();
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(n)));
    rank = std::clamp<std::size_t>(rank, 1, n);
    const auto at = times.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(times.begin(), at, times.end());
    return *at;
}

}  // namespace

bool IsMeasurementQuery(const QByteArray& request)
{
    return request.size() == kRequestLength &&
           (Byte(request, 1) == protocol::kReadHolding || Byte(request, 1) == 0x04);
}

int ExpectedReplyLength(const QByteArray& request)
{
    if (request.size() != kRequestLength) {
        return 0;
    }
    if (IsMeasurementQuery(request)) {
        return protocol::ReplyLength(Byte(request, 5));
    }
    switch (Byte(request, 1)) {
        case protocol::kWriteRegister:
            return kWriteEchoLength;
        case protocol::kReadAddress:
            return kAddressReplyLength;
        default:
            return 0;
    }
}

TrafficRecord::TrafficRecord(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1))
{
}

void TrafficRecord::Add(const TrafficEvent& event)
{
    if (event.direction == TrafficEvent::Direction::Written) {
        Transaction t;
        t.number = next_++;
        t.request = event.chunk;
        // Polling sends the same request over and over: a hundred thousand
        // of them share one copy of its bytes.
        if (!kept_.empty() && kept_.back().request.bytes == t.request.bytes) {
            t.request.bytes = kept_.back().request.bytes;
        }
        if (kept_.size() == capacity_) {
            kept_.pop_front();
            ++dropped_;
        }
        t.expectedLength = ExpectedReplyLength(event.chunk.bytes);
        t.state = TransactionState::None;
        kept_.push_back(std::move(t));
        Count(TransactionState::None, 1);
    } else {
        if (kept_.empty() || event.chunk.bytes.isEmpty()) {
            return;
        }
        Transaction& t = kept_.back();
        t.reply.append(event.chunk.bytes);
        t.chunks.push_back(
            {event.chunk.steady, event.chunk.wall, static_cast<int>(event.chunk.bytes.size())});
        t.responseTime = std::chrono::duration_cast<std::chrono::microseconds>(event.chunk.steady -
                                                                               t.request.steady);
        Count(t.state, -1);
        Judge(t);
        Count(t.state, 1);
    }
    ++revision_;
}

void TrafficRecord::Judge(Transaction& t)
{
    t.reading.reset();
    if (t.reply.isEmpty()) {
        t.state = TransactionState::None;
        return;
    }
    const std::optional<protocol::CommandBuffer> cmd = AsCommand(t.request.bytes);
    if (!cmd || t.expectedLength == 0) {
        // A request of no known reply length: whatever came is judged by its CRC.
        t.state = t.reply.size() >= 3 &&
                          protocol::IsIntactReply(t.reply, static_cast<int>(t.reply.size()))
                      ? TransactionState::Intact
                      : TransactionState::Damaged;
        return;
    }
    switch (protocol::CheckReply(*cmd, t.reply, t.expectedLength)) {
        case protocol::ReplyCheck::None:
            t.state = TransactionState::None;
            return;
        case protocol::ReplyCheck::Incomplete:
            t.state = TransactionState::Incomplete;
            return;
        case protocol::ReplyCheck::Exception:
            // A device's refusal is a whole, checked frame.
            t.state = t.reply.size() == kExceptionLength ? TransactionState::Intact
                                                         : TransactionState::Damaged;
            return;
        case protocol::ReplyCheck::Intact:
            break;
        case protocol::ReplyCheck::BadCrc:
        case protocol::ReplyCheck::WrongAddress:
        case protocol::ReplyCheck::WrongFunction:
            t.state = TransactionState::Damaged;
            return;
    }
    if (t.reply.size() > t.expectedLength) {
        t.state = TransactionState::Damaged;
        return;
    }
    t.state = TransactionState::Intact;
    if (IsMeasurementQuery(t.request.bytes)) {
        t.reading = ReadingOfReply(t.request.bytes, t.reply, t.expectedLength);
    }
}

void TrafficRecord::Count(TransactionState state, int delta)
{
    std::uint64_t& c = counts_[static_cast<int>(state)];
    c = delta > 0 ? c + 1 : c - 1;
}

void TrafficRecord::Clear()
{
    kept_.clear();
    next_ = 1;
    dropped_ = 0;
    std::fill(std::begin(counts_), std::end(counts_), 0);
    ++revision_;
    ++generation_;
}

TrafficSummary TrafficRecord::Summary() const
{
    TrafficSummary s;
    s.intact = counts_[static_cast<int>(TransactionState::Intact)];
    s.damaged = counts_[static_cast<int>(TransactionState::Damaged)];
    s.incomplete = counts_[static_cast<int>(TransactionState::Incomplete)];
    s.none = counts_[static_cast<int>(TransactionState::None)];
    s.requests = s.intact + s.damaged + s.incomplete + s.none;
    s.dropped = dropped_;

    std::vector<std::chrono::microseconds> times;
    times.reserve(kept_.size());
    for (const Transaction& t : kept_) {
        if (t.state == TransactionState::Intact && t.responseTime) {
            times.push_back(*t.responseTime);
        }
    }
    if (times.empty()) {
        return s;
    }
    // A view asks for this a few times a second over up to 100,000 times: no
    // full sort.
    const auto [low, high] = std::minmax_element(times.begin(), times.end());
    s.minimum = *low;
    s.maximum = *high;
    s.median = Percentile(times, 0.5);
    s.p99 = Percentile(times, 0.99);
    return s;
}

}  // namespace tq::link
