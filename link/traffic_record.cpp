// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/traffic_record.h"

#include <algorithm>
#include <cmath>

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
    if (kept_.size() < kNewest) {
        return;
    }
    std::vector<std::chrono::microseconds> late;
    std::vector<std::chrono::microseconds> gaps;
    for (std::size_t i = kept_.size() - kNewest; i < kept_.size(); ++i) {
        const Transaction& t = kept_[i];
        if (t.state == TransactionState::Late && t.responseTime) {
            late.push_back(*t.responseTime);
        }
        if (i > 0) {
            gaps.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                t.request.steady - kept_[i - 1].request.steady));
        }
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
    times.reserve(kept_.size());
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
