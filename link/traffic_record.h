// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <climits>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <vector>

#include <QByteArray>

#include "link/port.h"

namespace tq::link {

// What came back for a request. For a transaction: its own reply; for a
// piece of what was read: those bytes.
enum class TransactionState : std::uint8_t
{
    Intact,      // the whole reply, its CRC right
    Damaged,     // a wrong CRC, another device or function, or bytes that make no reply
    Incomplete,  // fewer bytes than the reply has
    None,        // nothing came
    Late,        // the whole reply came after a later request had been written
    // Only for a piece: bytes read after the transaction's own reply was
    // whole that answer no request (a stray byte, a reply twice over). The
    // transaction keeps its state.
    Stray,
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

// A piece of what was read after a request: a chunk as it was read, or the
// part of one up to or from the end of a whole frame in it. When it was read,
// where its bytes are in the transaction's reply, and what they are.
struct ChunkStamp
{
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;
    int size = 0;
    int offset = 0;
    bool startsFrame = false;  // its first byte is a frame's first
    // Intact, Damaged or Incomplete for this transaction's own reply or for
    // bytes that make none; Late for a whole reply to an earlier request.
    TransactionState state = TransactionState::Incomplete;
    // Late: the number of the transaction it most likely answers, and the
    // time since that one's request.
    std::uint64_t answers = 0;
    std::optional<std::chrono::microseconds> sinceAnswered;
};

// One request and everything read after it, up to the next request.
struct Transaction
{
    std::uint64_t number = 0;  // counts from 1 since the record was made or cleared
    Stamped request;
    // The bytes read, in order, up to kMaxReplyBytes; the rest are counted.
    QByteArray reply;
    std::vector<ChunkStamp> chunks;
    std::uint64_t unkeptBytes = 0;
    std::uint64_t unkeptChunks = 0;
    // The reply's length as the request asks for it; 0 for a request whose
    // reply says its own length (the address read) or that this record does
    // not know (only checked for its CRC).
    int expectedLength = 0;
    TransactionState state = TransactionState::None;
    // From the request handed to the port to the last byte of its own reply
    // (or, Late, of the reply that came after a later request); none before.
    std::optional<std::chrono::microseconds> responseTime;
    // For an intact (or late) reply to a query of both measurement registers,
    // with when its last byte was read.
    std::optional<Reading> reading;
    std::chrono::system_clock::time_point readingWall;

    // How far the reply has been cut into frames, and whether the rest makes
    // none (bytes after a wrong CRC, or of a function of no known length).
    int framed = 0;
    bool unframed = false;
    int ownFrom = -1;  // where its own whole reply is in `reply`
    int ownTo = -1;
    bool answered = false;  // its own reply, or a late one, has been whole
};

// A reading the record has just taken, with when its last byte was read.
struct NewReading
{
    Reading reading;
    std::chrono::system_clock::time_point wall;
};

struct TrafficSummary
{
    std::uint64_t requests = 0;
    std::uint64_t intact = 0;
    std::uint64_t damaged = 0;
    std::uint64_t incomplete = 0;
    std::uint64_t none = 0;
    std::uint64_t late = 0;
    std::uint64_t dropped = 0;
    // Bytes read that answer no request (Stray pieces, and what a transaction
    // did not keep of them).
    std::uint64_t stray = 0;
    // Over every kept transaction that had a reply, whatever its state.
    std::uint64_t timed = 0;
    std::optional<std::chrono::microseconds> minimum;
    std::optional<std::chrono::microseconds> median;
    std::optional<std::chrono::microseconds> p99;
    std::optional<std::chrono::microseconds> maximum;
    // While replies keep coming after the next request (most of the newest
    // transactions late): their usual response time and the usual time
    // between requests.
    std::optional<std::chrono::microseconds> lateResponse;
    std::optional<std::chrono::microseconds> requestGap;
};

// What the trend needs of a transaction, read from the compact store without
// unpacking the rest (its bytes, its chunks' stamps).
struct TrendSample
{
    std::chrono::system_clock::time_point requestWall;
    bool measurement = false;  // a query of measurement registers
    std::optional<Reading> reading;
    std::chrono::system_clock::time_point readingWall;
};

// Whether a request is a query of measurement registers (function 3 or 4).
bool IsMeasurementQuery(const QByteArray& request);

// The reply length a request asks for: a measurement query its registers, a
// register write its echo; 0 for anything else (the address read's reply says
// its length in its byte count).
int ExpectedReplyLength(const QByteArray& request);

class TrafficRecord;

// The kept transactions, oldest first, as a list: each one is handed out as
// a Transaction of its own (a copy), whether it is still one of the newest,
// which may change, or one kept compactly.
class TransactionList
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Transaction;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Transaction;

        const_iterator() = default;
        const_iterator(const TransactionList* list, std::size_t at) : list_(list), at_(at) {}
        Transaction operator*() const
        {
            return (*list_)[at_];
        }
        Transaction operator[](difference_type n) const
        {
            return (*list_)[at_ + static_cast<std::size_t>(n)];
        }
        const_iterator& operator++()
        {
            ++at_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        const_iterator& operator--()
        {
            --at_;
            return *this;
        }
        const_iterator& operator+=(difference_type n)
        {
            at_ = static_cast<std::size_t>(static_cast<difference_type>(at_) + n);
            return *this;
        }
        const_iterator operator+(difference_type n) const
        {
            return const_iterator(*this) += n;
        }
        difference_type operator-(const const_iterator& other) const
        {
            return static_cast<difference_type>(at_) - static_cast<difference_type>(other.at_);
        }
        bool operator==(const const_iterator& other) const
        {
            return at_ == other.at_;
        }
        auto operator<=>(const const_iterator& other) const
        {
            return at_ <=> other.at_;
        }

    private:
        const TransactionList* list_ = nullptr;
        std::size_t at_ = 0;
    };

    explicit TransactionList(const TrafficRecord& record) : record_(&record) {}

    std::size_t size() const;
    bool empty() const
    {
        return size() == 0;
    }
    Transaction operator[](std::size_t i) const;
    Transaction front() const
    {
        return (*this)[0];
    }
    Transaction back() const
    {
        return (*this)[size() - 1];
    }
    const_iterator begin() const
    {
        return {this, 0};
    }
    const_iterator end() const
    {
        return {this, size()};
    }

private:
    const TrafficRecord* record_;
};

// Everything that crossed the port, grouped into transactions. It only
// observes: feed it from Port::SetOnTraffic. The newest `capacity`
// transactions are kept; the counts cover all of them, dropped ones included.
//
// A transaction can still change while a later reply may turn out to be its
// (kLookBack requests on); the newest ones are kept as they are. Older ones
// are kept compactly, a hundred thousand of them being what the record holds
// by default: their bytes inline in one store, the time of a chunk as an
// offset from its request's (its wall-clock time, where the two clocks did
// not move alike, as how far it strayed), a request that is polled over and
// over once, a reply that is just what its query asks for as its registers'
// bytes, the readings as their raw words. They read back exactly as they
// were.
class TrafficRecord
{
public:
    static constexpr std::size_t kDefaultCapacity = 100000;
    // What one transaction keeps of what is read after its request: a device
    // that keeps talking must not grow it without bound.
    static constexpr int kMaxReplyBytes = 256;
    static constexpr std::size_t kMaxChunks = 64;
    // How many transactions back a late reply is looked for.
    static constexpr std::size_t kLookBack = 4;

    explicit TrafficRecord(std::size_t capacity = kDefaultCapacity);

    // The reading an intact measurement reply in this event gave, decided
    // here once: what follows the reply does not take it back.
    std::optional<NewReading> Add(const TrafficEvent& event);
    void Clear();

    // Bytes read before the first request belong to no transaction and are
    // not kept.
    // Kept transactions, oldest first. The newest one may still grow.
    TransactionList Transactions() const
    {
        return TransactionList(*this);
    }
    std::size_t Kept() const
    {
        return packedCount_ + kept_.size();
    }
    // The i-th kept transaction, oldest first.
    Transaction At(std::size_t i) const;
    // What the trend needs of the i-th kept transaction, oldest first: a
    // view catching up over many thousands of them reads only this.
    TrendSample TrendAt(std::size_t i) const;
    // How many transactions have been unpacked whole since the record was
    // made, for those checking what a view costs.
    std::uint64_t Unpacked() const
    {
        return unpacked_;
    }
    // The number of the oldest kept transaction, without unpacking it; 0 for
    // none.
    std::uint64_t FirstNumber() const;
    // Heap memory the kept transactions take, as this record counts it.
    std::size_t MemoryBytes() const;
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
    friend class TransactionList;

    void Count(TransactionState state, int delta);
    // Moves the oldest of the newest transactions into the compact store.
    void Pack();
    void DropOldest();
    Transaction Unpack(std::size_t i) const;
    void SetState(Transaction& t, TransactionState state);
    std::optional<NewReading> Frame(std::size_t index);
    // Whether a request before the newest one still waits for its reply.
    bool AnyWaiting(std::size_t index) const;
    void Split(Transaction& t, int at);
    void Mark(Transaction& t, int from, int to, TransactionState state, std::uint64_t answers,
              std::optional<std::chrono::microseconds> since);
    std::optional<std::chrono::microseconds> Usual() const;
    void Lateness(TrafficSummary& s) const;

    std::size_t capacity_;
    // The newest transactions, kLookBack + 1 of them at most, after the
    // compact ones.
    std::deque<Transaction> kept_;
    // The compact ones: each one's bytes in `packed_` from its start (counted
    // from the first byte ever stored, modulo 2^32), and its response time
    // beside (in microseconds; kNoTime for none; kLongTime for one of more
    // than 35 minutes, which is kept with its bytes), for the summary.
    static constexpr std::int32_t kNoTime = INT32_MIN;
    static constexpr std::int32_t kLongTime = INT32_MAX;
    std::deque<std::uint8_t> packed_;
    std::deque<std::uint32_t> packedStarts_;
    std::deque<std::int32_t> packedTimes_;
    std::size_t packedCount_ = 0;
    std::uint32_t packedBase_ = 0;  // the start of the first byte in `packed_`
    // Requests as they were sent, each once: polling sends the same few.
    std::vector<QByteArray> requests_;
    // Times are kept from the first transaction's.
    std::int64_t steadyBase_ = 0;
    std::int64_t wallBase_ = 0;
    bool basesSet_ = false;
    std::uint64_t next_ = 1;
    mutable std::uint64_t unpacked_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t counts_[6] = {};
    std::uint64_t stray_ = 0;
    // The newest response times of whole replies, own or late: what a reply
    // usually takes, to tell which request a reply most likely answers.
    std::deque<std::chrono::microseconds> recent_;
};

}  // namespace tq::link
