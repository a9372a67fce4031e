// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/traffic_record.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <QVarLengthArray>

#include "protocol/crc.h"
#include "protocol/reply.h"
#include "protocol/requests.h"

namespace tq::link {

namespace {

constexpr int kRequestLength = 8;
constexpr int kWriteEchoLength = 8;
constexpr int kExceptionLength = 5;
constexpr std::uint8_t kExceptionFlag = 0x80;
// Address, function, byte count and CRC around a reply's data.
constexpr int kCountedFrameOverhead = 5;
// How many of the newest response times tell the usual one.
constexpr std::size_t kUsualOf = 16;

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

// The length of the frame starting at `at` as its function and byte count
// give it; 0 while too few of its bytes are there to tell, -1 for a function
// whose reply has no known length.
int AnnouncedLength(const QByteArray& bytes, int at)
{
    const auto have = bytes.size() - at;
    if (have < 2) {
        return 0;
    }
    const std::uint8_t function = Byte(bytes, at + 1);
    if (function & kExceptionFlag) {
        return kExceptionLength;
    }
    switch (function) {
        case protocol::kReadHolding:
        case 0x04:
        case protocol::kReadAddress:
            return have < 3 ? 0 : kCountedFrameOverhead + Byte(bytes, at + 2);
        case protocol::kWriteRegister:
            return kWriteEchoLength;
        default:
            return -1;
    }
}

// Whether a whole frame is a fitting reply to `t`'s request: from its device
// (or any, for a request to every sensor), of its function or refusing it,
// and as long as the request asks.
bool Answers(const Transaction& t, const QByteArray& frame)
{
    const std::optional<protocol::CommandBuffer> cmd = AsCommand(t.request.bytes);
    if (!cmd) {
        return false;
    }
    const auto length = static_cast<int>(frame.size());
    switch (protocol::CheckReply(*cmd, frame, length)) {
        case protocol::ReplyCheck::Exception:
            return true;
        case protocol::ReplyCheck::Intact:
            return t.expectedLength == 0 || t.expectedLength == length;
        default:
            return false;
    }
}

// Everything a reading says follows from its two raw words.
Reading ReadingOfWords(std::uint8_t address, std::uint16_t temperature, std::uint16_t humidity)
{
    Reading r;
    r.address = address;
    r.rawTemperature = temperature;
    r.rawHumidity = humidity;
    r.temperatureFault = protocol::KindOf(r.rawTemperature) == protocol::WordKind::Fault;
    r.humidityFault = protocol::KindOf(r.rawHumidity) == protocol::WordKind::Fault;
    r.temperature = protocol::ReadingOf(r.rawTemperature);
    r.humidity = protocol::ReadingOf(r.rawHumidity);
    return r;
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
    return ReadingOfWords(Byte(reply, 0), words[0], words[1]);
}

// The reply a measurement query asks for, made of its registers' bytes
// (`size` of them from `data`): the query's address and function, their
// byte count, and the CRC.
QByteArray ReplyOfQuery(const QByteArray& request, const std::uint8_t* data, std::size_t size)
{
    QByteArray reply;
    reply.reserve(static_cast<qsizetype>(size) + 5);
    reply.append(request[0]);
    reply.append(request[1]);
    reply.append(static_cast<char>(size));
    reply.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const protocol::CrcOnWire crc = protocol::OnWire(protocol::Crc16Of(reply));
    reply.append(static_cast<char>(crc.first));
    reply.append(static_cast<char>(crc.second));
    return reply;
}

// How many registers' bytes a measurement query's reply holds; 0 for any
// other request, or one whose reply could not be made from them.
std::size_t QueryDataSize(const QByteArray& request)
{
    const int length = ExpectedReplyLength(request);
    return IsMeasurementQuery(request) && length > 5 && length - 5 <= 0xFF
               ? static_cast<std::size_t>(length - 5)
               : 0;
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

// The compact form of a transaction: numbers as LEB128 varints (signed ones
// zigzagged), so that small differences take a byte or two.
static_assert(std::is_same_v<std::chrono::steady_clock::duration::period,
                             std::chrono::system_clock::duration::period>,
              "a chunk's wall time is kept as its steady time's offset");

// How many distinct requests are kept once; any more are kept with their
// transactions.
constexpr std::size_t kMaxSharedRequests = 64;

enum PackedFlags : std::uint8_t
{
    kAnswered = 1 << 3,
    kUnframed = 1 << 4,
    kHasReading = 1 << 5,
    kSharedRequest = 1 << 6,
    kHasUnkept = 1 << 7,
};
enum PackedFlags2 : std::uint8_t
{
    kHasReadingWall = 1 << 0,
    // The usual case, kept as no more than these bits: the reading taken when
    // the last chunk was read; the reply cut into frames to its end, its own
    // the whole of it.
    kReadingWallIsLastChunk = 1 << 1,
    kFramedWhole = 1 << 2,
    kOwnWhole = 1 << 3,
    // The reading is its own reply's, read again from its words.
    kReadingOfOwnReply = 1 << 4,
    // The reply is the one its measurement query asks for, whole and alone,
    // its CRC right: kept as no more than its registers' bytes, the address,
    // function and byte count coming from the request and the CRC from them.
    kReplyOfQuery = 1 << 5,
};
enum PackedChunkFlags : std::uint8_t
{
    kStartsFrame = 1 << 3,
    // Its wall time did not move with its steady time: the difference is kept.
    kOwnWall = 1 << 4,
    kHasAnswers = 1 << 5,
    kHasSince = 1 << 6,
};
constexpr std::uint8_t kStateBits = 0x07;

class Writer
{
public:
    void Byte(std::uint8_t b)
    {
        bytes_.append(b);
    }
    void Unsigned(std::uint64_t v)
    {
        while (v >= 0x80) {
            bytes_.append(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        bytes_.append(static_cast<std::uint8_t>(v));
    }
    void Signed(std::int64_t v)
    {
        Unsigned((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void Bytes(const QByteArray& b)
    {
        Unsigned(static_cast<std::uint64_t>(b.size()));
        for (const char c : b) {
            bytes_.append(static_cast<std::uint8_t>(c));
        }
    }
    void Raw(const char* data, std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k) {
            bytes_.append(static_cast<std::uint8_t>(data[k]));
        }
    }
    const QVarLengthArray<std::uint8_t, 128>& Data() const
    {
        return bytes_;
    }

private:
    QVarLengthArray<std::uint8_t, 128> bytes_;
};

class Reader
{
public:
    Reader(const std::deque<std::uint8_t>& bytes, std::size_t at) : bytes_(bytes), at_(at) {}
    std::uint8_t Byte()
    {
        return bytes_[at_++];
    }
    std::uint64_t Unsigned()
    {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = Byte();
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                return v;
            }
        }
    }
    std::int64_t Signed()
    {
        const std::uint64_t v = Unsigned();
        return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
    }
    QByteArray Bytes()
    {
        const auto n = static_cast<qsizetype>(Unsigned());
        QByteArray b(n, Qt::Uninitialized);
        for (qsizetype i = 0; i < n; ++i) {
            b[i] = static_cast<char>(Byte());
        }
        return b;
    }
    void Skip(std::size_t n)
    {
        at_ += n;
    }
    void Into(std::uint8_t* out, std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k) {
            out[k] = Byte();
        }
    }
    std::size_t At() const
    {
        return at_;
    }

private:
    const std::deque<std::uint8_t>& bytes_;
    std::size_t at_;
};

template <typename Clock>
std::int64_t Raw(typename Clock::time_point t)
{
    return t.time_since_epoch().count();
}

template <typename Clock>
typename Clock::time_point FromRaw(std::int64_t raw)
{
    return typename Clock::time_point(typename Clock::duration(raw));
}

using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

}  // namespace

std::size_t TransactionList::size() const
{
    return record_->Kept();
}

Transaction TransactionList::operator[](std::size_t i) const
{
    return record_->At(i);
}

Transaction TrafficRecord::At(std::size_t i) const
{
    return i < packedCount_ ? Unpack(i) : kept_[i - packedCount_];
}

std::uint64_t TrafficRecord::FirstNumber() const
{
    return Kept() == 0 ? 0 : next_ - Kept();
}

std::size_t TrafficRecord::MemoryBytes() const
{
    std::size_t n = packed_.size() + packedStarts_.size() * sizeof(std::uint32_t) +
                    packedTimes_.size() * sizeof(std::int32_t);
    for (const QByteArray& r : requests_) {
        n += sizeof(QByteArray) + static_cast<std::size_t>(r.capacity());
    }
    for (const Transaction& t : kept_) {
        n += sizeof(Transaction) + static_cast<std::size_t>(t.reply.capacity()) +
             t.chunks.capacity() * sizeof(ChunkStamp);
    }
    return n;
}

namespace {

// The reading a transaction's own reply gives, if it has one.
std::optional<Reading> ReadingOfOwnReply(const Transaction& t)
{
    if (t.ownFrom < 0 || t.ownTo <= t.ownFrom || t.ownTo > t.reply.size() ||
        !IsMeasurementQuery(t.request.bytes)) {
        return std::nullopt;
    }
    const QByteArray frame = t.reply.mid(t.ownFrom, t.ownTo - t.ownFrom);
    return ReadingOfReply(t.request.bytes, frame, static_cast<int>(frame.size()));
}

}  // namespace

void TrafficRecord::Pack()
{
    const Transaction& t = kept_.front();
    if (!basesSet_) {
        steadyBase_ = Raw<Steady>(t.request.steady);
        wallBase_ = Raw<Wall>(t.request.wall) - steadyBase_;
        basesSet_ = true;
    }
    const std::int64_t steady = Raw<Steady>(t.request.steady);
    const std::int64_t wall = Raw<Wall>(t.request.wall);
    std::size_t shared = 0;
    while (shared < requests_.size() && requests_[shared] != t.request.bytes) {
        ++shared;
    }
    if (shared == requests_.size() && shared < kMaxSharedRequests) {
        requests_.push_back(t.request.bytes);
    }
    const bool isShared = shared < requests_.size();
    const bool hasWall = t.readingWall != Wall::time_point{};
    const bool wallIsLast = hasWall && !t.chunks.empty() && t.readingWall == t.chunks.back().wall;
    const auto replySize = static_cast<int>(t.reply.size());
    const bool framedWhole = t.framed == replySize;
    const bool ownWhole = t.ownFrom == 0 && t.ownTo == replySize;
    const std::size_t dataSize = QueryDataSize(t.request.bytes);
    const bool replyOfQuery =
        dataSize > 0 && framedWhole && ownWhole &&
        static_cast<std::size_t>(replySize) == dataSize + 5 &&
        ReplyOfQuery(t.request.bytes,
                     reinterpret_cast<const std::uint8_t*>(t.reply.constData()) + 3,
                     dataSize) == t.reply;
    bool ofOwnReply = false;
    if (t.reading) {
        const std::optional<Reading> own = ReadingOfOwnReply(t);
        ofOwnReply = own && own->address == t.reading->address &&
                     own->rawTemperature == t.reading->rawTemperature &&
                     own->rawHumidity == t.reading->rawHumidity;
    }

    Writer w;
    w.Byte(static_cast<std::uint8_t>(
        static_cast<std::uint8_t>(t.state) | (t.answered ? kAnswered : 0) |
        (t.unframed ? kUnframed : 0) | (t.reading ? kHasReading : 0) |
        (isShared ? kSharedRequest : 0) | (t.unkeptBytes || t.unkeptChunks ? kHasUnkept : 0)));
    w.Byte(static_cast<std::uint8_t>(
        (hasWall ? kHasReadingWall : 0) | (wallIsLast ? kReadingWallIsLastChunk : 0) |
        (framedWhole ? kFramedWhole : 0) | (ownWhole ? kOwnWhole : 0) |
        (ofOwnReply ? kReadingOfOwnReply : 0) | (replyOfQuery ? kReplyOfQuery : 0)));
    w.Signed(steady - steadyBase_);
    w.Signed(wall - steady - wallBase_);
    if (isShared) {
        w.Unsigned(shared);
    } else {
        w.Bytes(t.request.bytes);
    }
    if (replyOfQuery) {
        w.Raw(t.reply.constData() + 3, dataSize);
    } else {
        w.Bytes(t.reply);
    }
    w.Unsigned(t.chunks.size());
    for (const ChunkStamp& c : t.chunks) {
        const std::int64_t sinceRequest = Raw<Steady>(c.steady) - steady;
        const std::int64_t wallSince = Raw<Wall>(c.wall) - wall;
        const bool ownWall = wallSince != sinceRequest;
        w.Byte(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c.state) |
                                         (c.startsFrame ? kStartsFrame : 0) |
                                         (ownWall ? kOwnWall : 0) | (c.answers ? kHasAnswers : 0) |
                                         (c.sinceAnswered ? kHasSince : 0)));
        w.Unsigned(static_cast<std::uint64_t>(c.size));
        w.Signed(sinceRequest);
        if (ownWall) {
            // Most often a few hundred nanoseconds between the two clocks'
            // readings: a byte or two.
            w.Signed(wallSince - sinceRequest);
        }
        if (c.answers) {
            w.Signed(static_cast<std::int64_t>(t.number - c.answers));
        }
        if (c.sinceAnswered) {
            w.Signed(c.sinceAnswered->count());
        }
    }
    if (t.unkeptBytes || t.unkeptChunks) {
        w.Unsigned(t.unkeptBytes);
        w.Unsigned(t.unkeptChunks);
    }
    if (t.reading && !ofOwnReply) {
        w.Byte(t.reading->address);
        w.Unsigned(t.reading->rawTemperature);
        w.Unsigned(t.reading->rawHumidity);
    }
    if (hasWall && !wallIsLast) {
        w.Signed(Raw<Wall>(t.readingWall) - wall);
    }
    if (!framedWhole) {
        w.Signed(t.framed);
    }
    if (!ownWhole) {
        w.Signed(t.ownFrom);
        w.Signed(t.ownTo);
    }
    std::int32_t time = kNoTime;
    if (t.responseTime) {
        const std::int64_t us = t.responseTime->count();
        if (us > kNoTime && us < kLongTime) {
            time = static_cast<std::int32_t>(us);
        } else {
            time = kLongTime;
            w.Signed(us);
        }
    }

    packedStarts_.push_back(packedBase_ + static_cast<std::uint32_t>(packed_.size()));
    packedTimes_.push_back(time);
    packed_.insert(packed_.end(), w.Data().begin(), w.Data().end());
    ++packedCount_;
    kept_.pop_front();
}

TrendSample TrafficRecord::TrendAt(std::size_t i) const
{
    TrendSample s;
    if (i >= packedCount_) {
        const Transaction& t = kept_[i - packedCount_];
        s.requestWall = t.request.wall;
        s.measurement = IsMeasurementQuery(t.request.bytes);
        s.reading = t.reading;
        s.readingWall = t.readingWall;
        return s;
    }
    // The fields in the order Pack writes them, those the trend does not
    // need skipped.
    Reader r(packed_, static_cast<std::uint32_t>(packedStarts_[i] - packedBase_));
    const std::uint8_t flags = r.Byte();
    const std::uint8_t flags2 = r.Byte();
    const std::int64_t steady = r.Signed() + steadyBase_;
    const std::int64_t wall = r.Signed() + steady + wallBase_;
    s.requestWall = FromRaw<Wall>(wall);
    QByteArray own;
    if (!(flags & kSharedRequest)) {
        own = r.Bytes();
    }
    const QByteArray& request = flags & kSharedRequest ? requests_[r.Unsigned()] : own;
    s.measurement = IsMeasurementQuery(request);
    if (!(flags & kHasReading)) {
        return s;
    }
    const auto replySize =
        flags2 & kReplyOfQuery ? QueryDataSize(request) : static_cast<std::size_t>(r.Unsigned());
    const std::size_t replyAt = r.At();
    r.Skip(replySize);
    const auto chunks = static_cast<std::size_t>(r.Unsigned());
    std::int64_t lastWall = wall;
    for (std::size_t k = 0; k < chunks; ++k) {
        const std::uint8_t f = r.Byte();
        r.Unsigned();
        const std::int64_t sinceRequest = r.Signed();
        lastWall = wall + sinceRequest + (f & kOwnWall ? r.Signed() : 0);
        if (f & kHasAnswers) {
            r.Signed();
        }
        if (f & kHasSince) {
            r.Signed();
        }
    }
    if (flags & kHasUnkept) {
        r.Unsigned();
        r.Unsigned();
    }
    if (!(flags2 & kReadingOfOwnReply)) {
        const std::uint8_t address = r.Byte();
        const auto temperature = static_cast<std::uint16_t>(r.Unsigned());
        const auto humidity = static_cast<std::uint16_t>(r.Unsigned());
        s.reading = ReadingOfWords(address, temperature, humidity);
    }
    if (flags2 & kReadingWallIsLastChunk) {
        s.readingWall = FromRaw<Wall>(lastWall);
    } else if (flags2 & kHasReadingWall) {
        s.readingWall = FromRaw<Wall>(wall + r.Signed());
    }
    if (flags2 & kReadingOfOwnReply) {
        if (!(flags2 & kFramedWhole)) {
            r.Signed();
        }
        std::size_t from = 0;
        if (!(flags2 & kOwnWhole)) {
            from = static_cast<std::size_t>(r.Signed());
        }
        // Packed only where the own reply, an intact measurement reply from
        // register 0, gave this very reading: its address and first two words
        // (for a reply kept as its registers' bytes, the address is the
        // query's and the words come first).
        const bool ofQuery = flags2 & kReplyOfQuery;
        const std::size_t words = ofQuery ? replyAt : replyAt + from + 3;
        const auto word = [&](std::size_t k) {
            return static_cast<std::uint16_t>(packed_[words + k] * 256 + packed_[words + k + 1]);
        };
        s.reading =
            ReadingOfWords(ofQuery ? Byte(request, 0) : packed_[replyAt + from], word(0), word(2));
    }
    return s;
}

Transaction TrafficRecord::Unpack(std::size_t i) const
{
    ++unpacked_;
    Reader r(packed_, static_cast<std::uint32_t>(packedStarts_[i] - packedBase_));
    Transaction t;
    t.number = FirstNumber() + i;
    const std::uint8_t flags = r.Byte();
    const std::uint8_t flags2 = r.Byte();
    t.state = static_cast<TransactionState>(flags & kStateBits);
    t.answered = flags & kAnswered;
    t.unframed = flags & kUnframed;
    const std::int64_t steady = r.Signed() + steadyBase_;
    const std::int64_t wall = r.Signed() + steady + wallBase_;
    t.request.steady = FromRaw<Steady>(steady);
    t.request.wall = FromRaw<Wall>(wall);
    t.request.bytes = flags & kSharedRequest ? requests_[r.Unsigned()] : r.Bytes();
    t.expectedLength = ExpectedReplyLength(t.request.bytes);
    if (flags2 & kReplyOfQuery) {
        const std::size_t size = QueryDataSize(t.request.bytes);
        QVarLengthArray<std::uint8_t, 256> data(static_cast<qsizetype>(size));
        r.Into(data.data(), size);
        t.reply = ReplyOfQuery(t.request.bytes, data.data(), size);
    } else {
        t.reply = r.Bytes();
    }
    const auto chunks = static_cast<std::size_t>(r.Unsigned());
    t.chunks.reserve(chunks);
    int offset = 0;
    for (std::size_t k = 0; k < chunks; ++k) {
        ChunkStamp c;
        const std::uint8_t f = r.Byte();
        c.state = static_cast<TransactionState>(f & kStateBits);
        c.startsFrame = f & kStartsFrame;
        c.size = static_cast<int>(r.Unsigned());
        c.offset = offset;
        offset += c.size;
        const std::int64_t sinceRequest = r.Signed();
        c.steady = FromRaw<Steady>(steady + sinceRequest);
        c.wall = FromRaw<Wall>(wall + sinceRequest + (f & kOwnWall ? r.Signed() : 0));
        if (f & kHasAnswers) {
            c.answers = t.number - static_cast<std::uint64_t>(r.Signed());
        }
        if (f & kHasSince) {
            c.sinceAnswered = std::chrono::microseconds(r.Signed());
        }
        t.chunks.push_back(c);
    }
    if (flags & kHasUnkept) {
        t.unkeptBytes = r.Unsigned();
        t.unkeptChunks = r.Unsigned();
    }
    if (flags & kHasReading && !(flags2 & kReadingOfOwnReply)) {
        const std::uint8_t address = r.Byte();
        const auto temperature = static_cast<std::uint16_t>(r.Unsigned());
        const auto humidity = static_cast<std::uint16_t>(r.Unsigned());
        t.reading = ReadingOfWords(address, temperature, humidity);
    }
    if (flags2 & kReadingWallIsLastChunk) {
        t.readingWall = t.chunks.back().wall;
    } else if (flags2 & kHasReadingWall) {
        t.readingWall = FromRaw<Wall>(wall + r.Signed());
    }
    const auto replySize = static_cast<int>(t.reply.size());
    t.framed = flags2 & kFramedWhole ? replySize : static_cast<int>(r.Signed());
    if (flags2 & kOwnWhole) {
        t.ownFrom = 0;
        t.ownTo = replySize;
    } else {
        t.ownFrom = static_cast<int>(r.Signed());
        t.ownTo = static_cast<int>(r.Signed());
    }
    if (flags & kHasReading && flags2 & kReadingOfOwnReply) {
        t.reading = ReadingOfOwnReply(t);
    }
    if (packedTimes_[i] == kLongTime) {
        t.responseTime = std::chrono::microseconds(r.Signed());
    } else if (packedTimes_[i] != kNoTime) {
        t.responseTime = std::chrono::microseconds(packedTimes_[i]);
    }
    return t;
}

void TrafficRecord::DropOldest()
{
    if (packedCount_ == 0) {
        kept_.pop_front();
    } else {
        const std::size_t length = packedCount_ > 1
                                       ? static_cast<std::uint32_t>(packedStarts_[1] - packedBase_)
                                       : packed_.size();
        packed_.erase(packed_.begin(), packed_.begin() + static_cast<std::ptrdiff_t>(length));
        packedBase_ += static_cast<std::uint32_t>(length);
        packedStarts_.pop_front();
        packedTimes_.pop_front();
        --packedCount_;
    }
    ++dropped_;
}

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
        default:
            return 0;
    }
}

TrafficRecord::TrafficRecord(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1))
{
}

std::optional<NewReading> TrafficRecord::Add(const TrafficEvent& event)
{
    std::optional<NewReading> taken;
    if (event.direction == TrafficEvent::Direction::Written) {
        // What came after a whole reply and is still waiting to make a frame
        // will not make one now: it answers no request.
        if (!kept_.empty() && kept_.back().answered) {
            Transaction& last = kept_.back();
            Mark(last, last.framed, static_cast<int>(last.reply.size()), TransactionState::Stray, 0,
                 std::nullopt);
        }
        Transaction t;
        t.number = next_++;
        t.request = event.chunk;
        // Polling sends the same request over and over: a hundred thousand
        // of them share one copy of its bytes.
        if (!kept_.empty() && kept_.back().request.bytes == t.request.bytes) {
            t.request.bytes = kept_.back().request.bytes;
        }
        if (Kept() == capacity_) {
            DropOldest();
        }
        t.expectedLength = ExpectedReplyLength(event.chunk.bytes);
        t.state = TransactionState::None;
        kept_.push_back(std::move(t));
        // Only the newest may still change.
        while (kept_.size() > kLookBack + 1) {
            Pack();
        }
        Count(TransactionState::None, 1);
    } else {
        if (kept_.empty() || event.chunk.bytes.isEmpty()) {
            return taken;
        }
        Transaction& t = kept_.back();
        const auto size = static_cast<int>(event.chunk.bytes.size());
        const int room = t.chunks.size() < kMaxChunks
                             ? std::max(0, kMaxReplyBytes - static_cast<int>(t.reply.size()))
                             : 0;
        const int keep = std::min(room, size);
        if (keep < size) {
            t.unkeptBytes += static_cast<std::uint64_t>(size - keep);
            ++t.unkeptChunks;
        }
        if (keep == 0) {
            // Past what a reply can be: whatever it is, it is no reply.
            if (!t.answered) {
                SetState(t, TransactionState::Damaged);
            } else {
                stray_ += static_cast<std::uint64_t>(size);
            }
            ++revision_;
            return taken;
        }
        ChunkStamp c;
        c.steady = event.chunk.steady;
        c.wall = event.chunk.wall;
        c.size = keep;
        c.offset = static_cast<int>(t.reply.size());
        c.startsFrame = !t.unframed && c.offset == t.framed;
        t.chunks.push_back(c);
        t.reply.append(event.chunk.bytes.left(keep));
        taken = Frame(kept_.size() - 1);
        if (keep < size) {
            if (!t.answered) {
                SetState(t, TransactionState::Damaged);
            } else {
                stray_ += static_cast<std::uint64_t>(size - keep);
            }
        }
    }
    ++revision_;
    return taken;
}

// Cuts whole frames off the unframed bytes of the newest transaction and
// gives each to the request it most likely answers: its own, or an earlier
// one still without a reply (a sensor answers in order, so a reply slower
// than the polling interval lands after the next request). Which one is
// decided by what replies usually take; with nothing to go by yet, the
// oldest waiting request. Bytes that make no frame are judged as they stand,
// again with each chunk.
std::optional<NewReading> TrafficRecord::Frame(std::size_t index)
{
    Transaction& t = kept_[index];
    std::optional<NewReading> taken;
    const int size = static_cast<int>(t.reply.size());
    const auto since = [&](const Transaction& m) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.chunks.back().steady -
                                                                     m.request.steady);
    };
    while (!t.unframed && t.framed < size) {
        const int length = AnnouncedLength(t.reply, t.framed);
        if (length == 0 || (length > 0 && t.framed + length > size)) {
            // More is to come: the rest of its own reply, or of a late one
            // to a request still waiting; after its own reply, with none
            // waiting, bytes that answer no request (until they make one).
            if (!t.answered) {
                SetState(t, TransactionState::Incomplete);
                t.responseTime = since(t);
            }
            Mark(t, t.framed, size,
                 t.answered && !AnyWaiting(index) ? TransactionState::Stray
                                                  : TransactionState::Incomplete,
                 0, std::nullopt);
            return taken;
        }
        if (length < 0 || !protocol::IsIntactReply(t.reply.mid(t.framed), length)) {
            t.unframed = true;
            break;
        }
        const QByteArray frame = t.reply.mid(t.framed, length);
        const int from = t.framed;
        t.framed += length;
        Split(t, t.framed);

        // Earlier requests this frame may answer, oldest first.
        std::vector<std::size_t> candidates;
        for (std::size_t k = index > kLookBack ? index - kLookBack : 0; k < index; ++k) {
            const Transaction& m = kept_[k];
            if (!m.answered && m.state == TransactionState::None && Answers(m, frame)) {
                candidates.push_back(k);
            }
        }
        const bool own = !t.answered;
        std::size_t chosen = index;
        if (!candidates.empty()) {
            const std::optional<std::chrono::microseconds> usual = Usual();
            if (!usual) {
                chosen = candidates.front();
            } else {
                // The one whose response time is nearest the usual one; on a
                // tie the newest, the request's own reply first.
                auto best = std::chrono::microseconds::max();
                if (own && Answers(t, frame)) {
                    best = std::chrono::abs(since(t) - *usual);
                } else {
                    chosen = candidates.back();
                    best = std::chrono::abs(since(kept_[chosen]) - *usual);
                }
                for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
                    const auto off = std::chrono::abs(since(kept_[*it]) - *usual);
                    if (off < best) {
                        best = off;
                        chosen = *it;
                    }
                }
            }
        }
        if (chosen == index && !own) {
            // A second whole frame that no waiting request fits: it answers
            // no request.
            Mark(t, from, t.framed, TransactionState::Stray, 0, std::nullopt);
            continue;
        }
        Transaction& m = kept_[chosen];
        m.answered = true;
        m.responseTime = since(m);
        TransactionState state = TransactionState::Damaged;
        const std::optional<protocol::CommandBuffer> cmd = AsCommand(m.request.bytes);
        if (!cmd) {
            state = TransactionState::Intact;
        } else {
            switch (protocol::CheckReply(*cmd, frame, length)) {
                case protocol::ReplyCheck::Exception:
                    state = TransactionState::Intact;
                    break;
                case protocol::ReplyCheck::Intact:
                    state = m.expectedLength == 0 || m.expectedLength == length
                                ? TransactionState::Intact
                                : TransactionState::Damaged;
                    break;
                default:
                    break;
            }
        }
        if (state == TransactionState::Intact) {
            if (IsMeasurementQuery(m.request.bytes) && protocol::ExceptionCode(frame) == 0) {
                m.reading = ReadingOfReply(m.request.bytes, frame, length);
                if (m.reading) {
                    m.readingWall = t.chunks.back().wall;
                    taken = NewReading{*m.reading, t.chunks.back().wall};
                }
            }
            recent_.push_back(*m.responseTime);
            if (recent_.size() > kUsualOf) {
                recent_.pop_front();
            }
        }
        if (chosen == index) {
            SetState(t, state);
            Mark(t, from, t.framed, state, 0, std::nullopt);
            t.ownFrom = from;
            t.ownTo = t.framed;
        } else if (t.ownTo > 0 && t.state == TransactionState::Intact &&
                   state == TransactionState::Intact && Answers(t, frame)) {
            // Two requests answered after both had gone out (they reached the
            // sensor late, together): it answers in order, so the reply taken
            // as this request's own was the earlier one's, and this is its own.
            const auto ownAt =
                std::find_if(t.chunks.begin(), t.chunks.end(), [&](const ChunkStamp& c) {
                    return c.offset + c.size >= t.ownTo;
                })->steady;
            const std::optional<Reading> current = m.reading;
            m.reading = t.reading;
            m.readingWall = t.readingWall;
            m.responseTime =
                std::chrono::duration_cast<std::chrono::microseconds>(ownAt - m.request.steady);
            t.reading = current;
            t.readingWall = t.chunks.back().wall;
            t.responseTime = since(t);
            recent_.back() = *t.responseTime;
            SetState(m, TransactionState::Late);
            Mark(t, t.ownFrom, t.ownTo, TransactionState::Late, m.number, m.responseTime);
            Mark(t, from, t.framed, TransactionState::Intact, 0, std::nullopt);
            t.ownFrom = from;
            t.ownTo = t.framed;
        } else {
            SetState(m, state == TransactionState::Intact ? TransactionState::Late : state);
            Mark(t, from, t.framed, TransactionState::Late, m.number, m.responseTime);
        }
    }
    if (t.unframed && t.framed < size && t.answered) {
        // Bytes after a whole reply that make no frame answer no request.
        Mark(t, t.framed, size, TransactionState::Stray, 0, std::nullopt);
    } else if (t.unframed && t.framed < size) {
        // Bytes that make no frame: for a request of no known reply, all of
        // them judged by their CRC; anything else is damaged.
        const QByteArray rest = t.reply.mid(t.framed);
        const bool intact = t.expectedLength == 0 && !t.answered && rest.size() >= 3 &&
                            AnnouncedLength(t.reply, t.framed) < 0 &&
                            protocol::IsIntactReply(rest, static_cast<int>(rest.size()));
        const TransactionState state =
            intact ? TransactionState::Intact : TransactionState::Damaged;
        if (!t.answered) {
            SetState(t, state);
            t.responseTime = since(t);
        }
        Mark(t, t.framed, size, state, 0, std::nullopt);
    }
    return taken;
}

// Splits the piece holding bytes on both sides of `at`.
void TrafficRecord::Split(Transaction& t, int at)
{
    for (std::size_t i = 0; i < t.chunks.size(); ++i) {
        ChunkStamp& c = t.chunks[i];
        if (c.offset < at && at < c.offset + c.size) {
            ChunkStamp rest = c;
            rest.offset = at;
            rest.startsFrame = true;
            rest.size = c.offset + c.size - at;
            c.size = at - c.offset;
            t.chunks.insert(t.chunks.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
            return;
        }
    }
}

void TrafficRecord::Mark(Transaction& t, int from, int to, TransactionState state,
                         std::uint64_t answers, std::optional<std::chrono::microseconds> since)
{
    for (ChunkStamp& c : t.chunks) {
        if (c.offset >= from && c.offset < to) {
            // The count of stray bytes follows their pieces' labels.
            if (c.state == TransactionState::Stray && state != TransactionState::Stray) {
                stray_ -= static_cast<std::uint64_t>(c.size);
            } else if (c.state != TransactionState::Stray && state == TransactionState::Stray) {
                stray_ += static_cast<std::uint64_t>(c.size);
            }
            c.state = state;
            c.answers = answers;
            c.sinceAnswered = since;
        }
    }
}

bool TrafficRecord::AnyWaiting(std::size_t index) const
{
    for (std::size_t k = index > kLookBack ? index - kLookBack : 0; k < index; ++k) {
        if (!kept_[k].answered && kept_[k].state == TransactionState::None) {
            return true;
        }
    }
    return false;
}

void TrafficRecord::SetState(Transaction& t, TransactionState state)
{
    Count(t.state, -1);
    t.state = state;
    Count(t.state, 1);
}

std::optional<std::chrono::microseconds> TrafficRecord::Usual() const
{
    if (recent_.empty()) {
        return std::nullopt;
    }
    std::vector<std::chrono::microseconds> times(recent_.begin(), recent_.end());
    return Percentile(times, 0.5);
}

// Replies keep coming late when most of the newest transactions are: then
// their usual time and the usual gap between requests are worth telling.
void TrafficRecord::Lateness(TrafficSummary& s) const
{
    constexpr std::size_t kNewest = 20;
    constexpr std::size_t kEnough = kNewest / 2;
    const std::size_t kept = Kept();
    if (kept < kNewest) {
        return;
    }
    std::vector<std::chrono::microseconds> late;
    std::vector<std::chrono::microseconds> gaps;
    std::optional<Steady::time_point> previous;
    if (kept > kNewest) {
        previous = At(kept - kNewest - 1).request.steady;
    }
    for (std::size_t i = kept - kNewest; i < kept; ++i) {
        const Transaction t = At(i);
        if (t.state == TransactionState::Late && t.responseTime) {
            late.push_back(*t.responseTime);
        }
        if (previous) {
            gaps.push_back(std::chrono::duration_cast<std::chrono::microseconds>(t.request.steady -
                                                                                 *previous));
        }
        previous = t.request.steady;
    }
    if (late.size() < kEnough) {
        return;
    }
    s.lateResponse = Percentile(late, 0.5);
    s.requestGap = Percentile(gaps, 0.5);
}

void TrafficRecord::Count(TransactionState state, int delta)
{
    std::uint64_t& c = counts_[static_cast<int>(state)];
    if (delta > 0) {
        ++c;
    } else if (delta < 0) {
        --c;
    }
}

void TrafficRecord::Clear()
{
    kept_.clear();
    packed_.clear();
    packed_.shrink_to_fit();
    packedStarts_.clear();
    packedStarts_.shrink_to_fit();
    packedTimes_.clear();
    packedTimes_.shrink_to_fit();
    packedCount_ = 0;
    packedBase_ = 0;
    requests_.clear();
    basesSet_ = false;
    next_ = 1;
    dropped_ = 0;
    std::fill(std::begin(counts_), std::end(counts_), 0);
    stray_ = 0;
    recent_.clear();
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
    s.late = counts_[static_cast<int>(TransactionState::Late)];
    s.requests = s.intact + s.damaged + s.incomplete + s.none + s.late;
    s.dropped = dropped_;
    s.stray = stray_;

    std::vector<std::chrono::microseconds> times;
    times.reserve(Kept());
    for (std::size_t i = 0; i < packedCount_; ++i) {
        const std::int32_t t = packedTimes_[i];
        if (t == kLongTime) {
            times.push_back(*Unpack(i).responseTime);
        } else if (t != kNoTime) {
            times.emplace_back(t);
        }
    }
    for (const Transaction& t : kept_) {
        if (t.responseTime) {
            times.push_back(*t.responseTime);
        }
    }
    s.timed = times.size();
    Lateness(s);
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
