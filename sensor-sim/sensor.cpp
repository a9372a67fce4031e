// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/sensor.h"

#include <algorithm>

#include "protocol/crc.h"

namespace tq::sim {

namespace {

// The range of a reading as the service tool shows it: words above 20000 are
// negative readings, 0xFFFF is the fault code.
constexpr int kHighestReading = 20000;
// This is -45535, the word 20001 read as negative. Clamping between it and 20000 therefore always
// gives a word from 0 to 65535 that the tool reads as a reading.
constexpr int kLowestReading = 20001 - 65536;

std::uint16_t Word(const Bytes& frame, std::size_t at)
{
    // The high byte comes first, as Modbus sends register words.
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

void PutWord(Bytes& out, std::uint16_t w)
{
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

int Signed(std::uint16_t word)
{
    // For example, 65336 becomes -200 and 20001 becomes -45535, while 20000 and below stay
    // positive.
    return word > kHighestReading ? word - 65536 : word;
}

}  // namespace

Bytes Sealed(Bytes frame)
{
    // The CRC is appended low byte first, as Modbus RTU puts it on the line.
    const std::uint16_t crc = protocol::Crc16Of(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

bool CrcMatches(const Bytes& frame)
{
    // With fewer than 3 bytes there is no body to check against a CRC.
    if (frame.size() < 3) {
        return false;
    }
    const std::size_t body = frame.size() - 2;
    const std::uint16_t crc = protocol::Crc16Of(frame.data(), body);
    return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

Sensor::Sensor(const SensorSetup& setup) : setup_(setup) {}

void Sensor::SetAddress(std::uint8_t address)
{
    setup_.address = address;
}

std::uint8_t Sensor::Address() const
{
    return setup_.address;
}

std::int16_t Sensor::TemperatureCorrection() const
{
    return temperatureCorrection_;
}

std::int16_t Sensor::HumidityCorrection() const
{
    return humidityCorrection_;
}

std::uint16_t Sensor::Reported(std::uint16_t raw, int drift, int correction)
{
    // The fault code passes through unchanged, whatever the drift and correction are.
    if (raw == kFaultWord) {
        return kFaultWord;
    }
    // For example, raw 65336 (-200) with correction +50 gives -150, which is sent as 65386.
    int value = std::clamp(Signed(raw) + drift + correction, kLowestReading, kHighestReading);
    // A result of -1 would become 65535, the fault code, so it is reported as 0. For example, 2500
    // with correction -2501 gives -1, which is reported as 0.
    if (value == -1) {
        value = 0;
    }
    return static_cast<std::uint16_t>(value < 0 ? value + 65536 : value);
}

SensorAnswer Sensor::Answer(const Bytes& frame, int temperatureDrift, int humidityDrift)
{
    // A frame this short gets no answer and is not counted as addressed.
    if (frame.size() < 4) {
        return {};
    }
    const std::uint8_t to = frame[0];
    const std::uint8_t function = frame[1];
    const bool own = to == setup_.address;
    const bool broadcast = to == kBroadcast;
    const bool anySensor = to == kAnyTq2296e;

    SensorAnswer answer;
    if (anySensor) {
        // 250 reaches this sensor only for the address read and the two
        // correction writes; other requests to 250 are for another device.
        const bool correction = function == kFnWriteSingle && frame.size() == 8 &&
                                (Word(frame, 2) == kRegTemperatureCorrection ||
                                 Word(frame, 2) == kRegHumidityCorrection);
        if (function == kFnReadAddress) {
            answer = ReadAddress(frame);
        } else if (correction) {
            answer = WriteRegister(frame);
        }
    } else if (own || broadcast) {
        switch (function) {
            case kFnReadHolding:
                answer = ReadRegisters(frame, temperatureDrift, humidityDrift);
                break;
            case kFnWriteSingle:
                answer = WriteRegister(frame);
                break;
            case kFnReadAddress:
                answer = ReadAddress(frame);
                break;
            default:
                answer.addressed = true;
                answer.reply = Exception(function, kIllegalFunction);
                break;
        }
    }
    // A broadcast write keeps its effect and its newAddress but loses the reply. Reads and unknown
    // functions sent to 0 are reset entirely, so they do not count as addressed.
    if (broadcast && answer.addressed) {
        // Everyone carries out a broadcast write; nobody answers it.
        answer.reply.clear();
        if (function != kFnWriteSingle) {
            answer = {};
        }
    }
    return answer;
}

SensorAnswer Sensor::ReadRegisters(const Bytes& frame, int temperatureDrift,
                                   int humidityDrift) const
{
    SensorAnswer answer{.addressed = true, .reply = {}, .newAddress = {}};
    if (frame.size() != 8) {
        answer.reply = Exception(kFnReadHolding, kIllegalDataValue);
        return answer;
    }
    const std::uint16_t start = Word(frame, 2);
    const std::uint16_t count = Word(frame, 4);
    // 125 is the Modbus limit for one read. The count is checked before the range, so a zero count
    // gives the data-value exception.
    if (count < 1 || count > 125) {
        answer.reply = Exception(kFnReadHolding, kIllegalDataValue);
        return answer;
    }
    if (start > kRegHumidity || start + count > kRegHumidity + 1) {
        answer.reply = Exception(kFnReadHolding, kIllegalDataAddress);
        return answer;
    }
    // count is at most 125, so the byte count, at most 250, fits in one byte.
    Bytes reply = {setup_.address, kFnReadHolding, static_cast<std::uint8_t>(count * 2)};
    for (std::uint16_t reg = start; reg < start + count; ++reg) {
        // Every register in range other than kRegTemperature gets the humidity reading.
        PutWord(reply, reg == kRegTemperature
                           ? Reported(setup_.temperature, temperatureDrift, temperatureCorrection_)
                           : Reported(setup_.humidity, humidityDrift, humidityCorrection_));
    }
    answer.reply = Sealed(std::move(reply));
    return answer;
}

SensorAnswer Sensor::WriteRegister(const Bytes& frame)
{
    SensorAnswer answer{.addressed = true, .reply = {}, .newAddress = {}};
    if (frame.size() != 8) {
        answer.reply = Exception(kFnWriteSingle, kIllegalDataValue);
        return answer;
    }
    const std::uint16_t reg = Word(frame, 2);
    const std::uint16_t value = Word(frame, 4);
    switch (reg) {
        case kRegTemperatureCorrection:
            // The word is taken as signed: 0xFFCE is stored as -50.
            temperatureCorrection_ = static_cast<std::int16_t>(value);
            break;
        case kRegHumidityCorrection:
            humidityCorrection_ = static_cast<std::int16_t>(value);
            break;
        case kRegAddress:
            // Values 0 and kAnyTq2296e and above are refused.
            if (value < 1 || value >= kAnyTq2296e) {
                answer.reply = Exception(kFnWriteSingle, kIllegalDataValue);
                return answer;
            }
            // The sensor's own address is left as it is; newAddress goes back to the caller to
            // apply.
            answer.newAddress = static_cast<std::uint8_t>(value);
            break;
        default:
            answer.reply = Exception(kFnWriteSingle, kIllegalDataAddress);
            return answer;
    }
    // The usual echo, except that it names the replying sensor: a write sent
    // to 250 comes back from the sensor's own address, and an address change
    // from the address just taken, as the sensor has taken it by the time it
    // answers.
    Bytes echo(frame.begin(), frame.begin() + 6);
    // With echoFromOld set, the echo comes from the address in force before this write, even for
    // an address change.
    echo[0] = setup_.echoFromOld ? setup_.address : answer.newAddress.value_or(setup_.address);
    answer.reply = Sealed(std::move(echo));
    return answer;
}

SensorAnswer Sensor::ReadAddress(const Bytes& frame) const
{
    SensorAnswer answer{.addressed = true, .reply = {}, .newAddress = {}};
    static const Bytes kQuery = {0x02, 0x00, 0x00, 0x01};
    // Bytes 2 to 5 must equal kQuery exactly, and the frame must be 8 bytes long.
    if (frame.size() != 8 || !std::equal(kQuery.begin(), kQuery.end(), frame.begin() + 2)) {
        answer.reply = Exception(kFnReadAddress, kIllegalDataValue);
        return answer;
    }
    // Address, function, byte count 2, the address as a word, CRC: 7 bytes.
    answer.reply = Sealed({setup_.address, kFnReadAddress, 0x02, 0x00, setup_.address});
    return answer;
}

Bytes Sensor::Exception(std::uint8_t function, std::uint8_t code) const
{
    // The exception reply is the function with its high bit set, one code byte, and the CRC: 5
    // bytes in all.
    return Sealed({setup_.address, static_cast<std::uint8_t>(function | 0x80), code});
}

}  // namespace tq::sim
