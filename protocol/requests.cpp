// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/requests.h"

#include <cmath>

namespace tq::protocol {

namespace {

CommandBuffer Sealed(CommandBuffer cmd)
{
    Seal(cmd);
    return cmd;
}

constexpr double kCorrectionLimit = 65535;

}  // namespace

CommandBuffer MeasurementQuery(std::uint8_t address, std::uint8_t function, std::uint8_t start,
                               std::uint8_t count)
{
    return Sealed({address, function, 0, start, 0, count});
}

int ReplyLength(int count)
{
    return count * 2 + 5;
}

CommandBuffer AddressChange(std::uint8_t current, std::uint8_t wanted)
{
    return Sealed({current, kWriteRegister, kAddressRegisterHigh, 0x00, 0x00, wanted});
}

CommandBuffer AddressRead()
{
    return Sealed({kAnySensor, kReadAddress, 0x02, 0x00, 0x00, 0x01});
}

CommandBuffer CorrectionWrite(Correction which, std::uint16_t word)
{
    return Sealed({kAnySensor, kWriteRegister, kCorrectionRegisterHigh,
                   static_cast<std::uint8_t>(static_cast<int>(which) * 2),
                   static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF)});
}

std::optional<std::uint16_t> CorrectionWord(double hundredths)
{
    // Checked in double first: a huge entry must not be narrowed to float.
    if (!(hundredths >= -2 * kCorrectionLimit && hundredths <= 2 * kCorrectionLimit)) {
        return std::nullopt;
    }
    float v = static_cast<float>(hundredths);
    if (v < -kCorrectionLimit || v > kCorrectionLimit) {
        return std::nullopt;
    }
    if (v < 0) {
        v = v + 65536.0f;
    }
    // The default rounding mode rounds halves to the even neighbour.
    const double w = std::nearbyint(static_cast<double>(v));
    // A tiny negative entry (-0.3) rounds up to 65536, which is 0 in the word.
    return static_cast<std::uint16_t>(w >= 65536 ? 0 : w);
}

}  // namespace tq::protocol
