// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tq::sim {

using Bytes = std::vector<std::uint8_t>;

// The address every such sensor answers for the address read and the
// correction write, whatever its own address is.
inline constexpr std::uint8_t kAnyTq2296e = 250;
// Modbus broadcast: carried out by every sensor, answered by none.
inline constexpr std::uint8_t kBroadcast = 0;
// The register word of a faulty sensing element.
inline constexpr std::uint16_t kFaultWord = 0xFFFF;

// Holding registers and the function code of the address read.
inline constexpr std::uint16_t kRegTemperature = 0x0000;
inline constexpr std::uint16_t kRegHumidity = 0x0001;
inline constexpr std::uint16_t kRegTemperatureCorrection = 0x0A00;
inline constexpr std::uint16_t kRegHumidityCorrection = 0x0A02;
inline constexpr std::uint16_t kRegAddress = 0x0B00;
inline constexpr std::uint8_t kFnReadHolding = 0x03;
inline constexpr std::uint8_t kFnWriteSingle = 0x06;
inline constexpr std::uint8_t kFnReadAddress = 0x25;

// Modbus exception codes.
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;

struct SensorSetup
{
    std::uint8_t address = 1;
    // Register words as the sensing elements deliver them, in hundredths:
    // 0 ... 20000 non-negative, above that negative (two's complement),
    // 0xFFFF a faulty element.
    std::uint16_t temperature = 2500;
    std::uint16_t humidity = 6000;
    // Echo an address change from the address it came to, as a standard
    // Modbus slave answers every request, instead of from the new one.
    bool echoFromOld = false;
};

// What the sensor does with one request.
struct SensorAnswer
{
    bool addressed = false;  // the request was meant for this sensor
    Bytes reply;             // empty: nothing is sent
    // An address to take once the reply, which already comes from it, has
    // gone out.
    std::optional<std::uint8_t> newAddress;
};

// The TQ2296E as seen from the line: its address, its two readings and the
// calibration corrections it stores and applies to what it reports.
class Sensor
{
public:
    explicit Sensor(const SensorSetup& setup);

    // Answers one request frame whose CRC has already been checked. drift is
    // added to the readings (hundredths, temperature and humidity) before the
    // corrections, so that the values can wander while the sensor runs.
    SensorAnswer Answer(const Bytes& frame, int temperatureDrift = 0, int humidityDrift = 0);

    void SetAddress(std::uint8_t address);
    std::uint8_t Address() const;
    std::int16_t TemperatureCorrection() const;
    std::int16_t HumidityCorrection() const;

    // The register word reported for a raw word with drift and correction:
    // a faulty element stays 0xFFFF, everything else is clamped to what a
    // reading can show (-455.35 ... 200.00), and -0.01, whose word would read
    // as a fault, is reported as 0.00.
    static std::uint16_t Reported(std::uint16_t raw, int drift, int correction);

private:
    SensorAnswer ReadRegisters(const Bytes& frame, int temperatureDrift, int humidityDrift) const;
    SensorAnswer WriteRegister(const Bytes& frame);
    SensorAnswer ReadAddress(const Bytes& frame) const;
    Bytes Exception(std::uint8_t function, std::uint8_t code) const;

    SensorSetup setup_;
    std::int16_t temperatureCorrection_ = 0;
    std::int16_t humidityCorrection_ = 0;
};

// Appends the CRC, low-order byte first.
Bytes Sealed(Bytes frame);
// Whether the last two bytes are the CRC of the ones before them.
bool CrcMatches(const Bytes& frame);

}  // namespace tq::sim
