// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/rtu_framer.h"

namespace tq::sim {

namespace {

constexpr int kBitsPerCharacter = 10;    // start bit, 8 data bits, stop bit
constexpr std::size_t kToolRequest = 8;  // address, function, two words, CRC
constexpr std::size_t kMaxFrame = 256;   // the longest RTU frame

}  // namespace

namespace {

// Takes bits times ten so that 3.5 characters stay whole. At 9600 baud, 350 gives 100,000,000 ×
// 350 / 9600 ≈ 3,645,833 ns, about 3.65 ms. A baud of 0 or less is treated as 1.
Clock::duration BitsTime(long long bitsTimesTen, int baud)
{
    using std::chrono::nanoseconds;
    return std::chrono::duration_cast<Clock::duration>(
        nanoseconds(100'000'000LL * bitsTimesTen / (baud > 0 ? baud : 1)));
}

}  // namespace

Clock::duration CharacterTime(int baud)
{
    return BitsTime(kBitsPerCharacter * 10, baud);
}

Clock::duration FrameSilence(int baud)
{
    // Above 19200 baud, 3.5 characters would be shorter than 1.75 ms, so the fixed value is used
    // instead.
    if (baud > 19200) {
        return std::chrono::microseconds(1750);
    }
    return BitsTime(kBitsPerCharacter * 35, baud);
}

RtuFramer::RtuFramer(int baud) : silence_(FrameSilence(baud)) {}

std::vector<Bytes> RtuFramer::Feed(const Bytes& bytes, Clock::time_point at)
{
    std::vector<Bytes> done;
    // A silence since the last bytes closes the older frame before the new bytes are appended, so
    // the two never merge.
    if (!pending_.empty() && at - last_ >= silence_) {
        done.push_back(std::move(pending_));
        pending_.clear();
    }
    for (std::uint8_t b : bytes) {
        pending_.push_back(b);
        // Only an 8-byte prefix is tried. A longer frame, or one whose CRC fails, waits for the
        // silence or for Poll.
        if (pending_.size() == kToolRequest && CrcMatches(pending_)) {
            done.push_back(std::move(pending_));
            pending_.clear();
        } else if (pending_.size() > kMaxFrame) {
            // No frame is this long: it is noise, keep only the latest bytes.
            pending_.erase(pending_.begin());
        }
    }
    // Empty input also moves last_, which restarts the silence.
    last_ = at;
    return done;
}

std::optional<Bytes> RtuFramer::Poll(Clock::time_point now)
{
    if (pending_.empty() || now - last_ < silence_) {
        return std::nullopt;
    }
    Bytes done = std::move(pending_);
    pending_.clear();
    return done;
}

std::optional<Clock::time_point> RtuFramer::Deadline() const
{
    if (pending_.empty()) {
        return std::nullopt;
    }
    return last_ + silence_;
}

void RtuFramer::Reset()
{
    pending_.clear();
}

}  // namespace tq::sim
