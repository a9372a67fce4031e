// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/frame_codec.h"

namespace tq::protocol {

// Every TQ2296E answers this address for the address read and the correction
// write, whatever its own address is.
inline constexpr std::uint8_t kAnySensor = 250;
// Addresses a sensor may be given.
inline constexpr int kLowestAddress = 1;
inline constexpr int kHighestAddress = 249;

inline constexpr std::uint8_t kReadHolding = 0x03;
inline constexpr std::uint8_t kWriteRegister = 0x06;
inline constexpr std::uint8_t kReadAddress = 0x25;

// Register high bytes of the device commands: the address (0x0B00) and the two
// calibration corrections (0x0A00 temperature, 0x0A02 humidity).
inline constexpr std::uint8_t kAddressRegisterHigh = 0x0B;
inline constexpr std::uint8_t kCorrectionRegisterHigh = 0x0A;

// Which calibration correction a write goes to.
enum class Correction
{
    Temperature = 0,
    Humidity = 1,
};

// The measurement query: `count` registers from register `start` of the device
// at `address` with function `function`; only the low bytes of the start
// register and of the count are ever sent.
CommandBuffer MeasurementQuery(std::uint8_t address, std::uint8_t function, std::uint8_t start,
                               std::uint8_t count);

// Length of a normal reply to a query for `count` registers: address,
// function, byte count, two bytes a register, two CRC bytes.
int ReplyLength(int count);

// Gives the device at `current` the address `wanted`.
CommandBuffer AddressChange(std::uint8_t current, std::uint8_t wanted);

// Asks the attached sensor, whatever its address, for its address.
CommandBuffer AddressRead();

// Writes a calibration correction as its register word.
CommandBuffer CorrectionWrite(Correction which, std::uint16_t word);

// A correction in hundredths as its register word: taken in single precision
// like the device's own arithmetic, rounded half to even, negatives as their
// 65536 complement. nullopt outside -65535 ... 65535 (and for NaN).
std::optional<std::uint16_t> CorrectionWord(double hundredths);

}  // namespace tq::protocol
