#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <QByteArray>

#include "link/port.h"

namespace tq::link {

// What came back for a request before the next one went out.
enum class TransactionState
{
    Intact,      // the whole reply, its CRC right, nothing after it
    Damaged,     // a wrong CRC, another device or function, or bytes after the reply
    Incomplete,  // fewer bytes than the reply has
    None,        // nothing came
};

// The two readings of a measurement reply, as the sensor reports them: the
// window's display correction is the operator's and is not applied here.
struct Reading
{
    std::uint8_t address = 0;
    std::uint16_t rawTemperature = 0;
    std::uint16_t rawHumidity = 0;
    double temperature = 0;
    double humidity = 0;
    bool temperatureFault = false;
    bool humidityFault = false;

    bool Fault() const
    {
        return temperatureFault || humidityFault;
    }
};

// When a received chunk was read, and how many bytes of the reply it holds.
struct ChunkStamp
{
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;
    int size = 0;
};

// One request and everything read after it, up to the next request.
struct Transaction
{
    std::uint64_t number = 0;  // counts from 1 since the record was made or cleared
    Stamped request;
    QByteArray reply;  // every byte read, in order
    std::vector<ChunkStamp> chunks;
    // The reply's length as the request asks for it; 0 for a request this
    // record does not know, whose reply is only checked for its CRC.
    int expectedLength = 0;
    TransactionState state = TransactionState::None;
    // From the request handed to the port to the last chunk read; none
    // without a chunk.
    std::optional<std::chrono::microseconds> responseTime;
    // For an intact reply to a query of both measurement registers.
    std::optional<Reading> reading;
};

struct TrafficSummary
{
    std::uint64_t requests = 0;
    std::uint64_t intact = 0;
    std::uint64_t damaged = 0;
    std::uint64_t incomplete = 0;
    std::uint64_t none = 0;
    std::uint64_t dropped = 0;
    // Over the intact replies still kept.
    std::optional<std::chrono::microseconds> minimum;
    std::optional<std::chrono::microseconds> median;
    std::optional<std::chrono::microseconds> p99;
    std::optional<std::chrono::microseconds> maximum;
};

// Whether a request is a query of measurement registers (function 3 or 4).
bool IsMeasurementQuery(const QByteArray& request);

// The reply length a request asks for: a measurement query its registers, a
// register write its echo, the address read its six bytes; 0 for anything else.
int ExpectedReplyLength(const QByteArray& request);

// Everything that crossed the port, grouped into transactions. It only
// observes: feed it from Port::SetOnTraffic. The newest `capacity`
// transactions are kept; the counts cover all of them, dropped ones included.
class TrafficRecord
{
public:
    static constexpr std::size_t kDefaultCapacity = 100000;

    explicit TrafficRecord(std::size_t capacity = kDefaultCapacity);

    void Add(const TrafficEvent& event);
    void Clear();

    // Bytes read before the first request belong to no transaction and are
    // not kept.
    // Kept transactions, oldest first. The newest one may still grow.
    const std::deque<Transaction>& Transactions() const
    {
        return kept_;
    }
    std::uint64_t Dropped() const
    {
        return dropped_;
    }
    // Bumped by every change, so a view can tell whether to look again.
    std::uint64_t Revision() const
    {
        return revision_;
    }
    // Bumped by Clear, after which transaction numbers start again at 1.
    std::uint64_t Generation() const
    {
        return generation_;
    }
    TrafficSummary Summary() const;

private:
    void Count(TransactionState state, int delta);
    void Judge(Transaction& t);

    std::size_t capacity_;
    std::deque<Transaction> kept_;
    std::uint64_t next_ = 1;
    std::uint64_t dropped_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t counts_[4] = {};
};

}  // namespace tq::link
