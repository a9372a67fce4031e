// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/requests.h"

#include <cmath>
#include <limits>

#include <ostream>

#include <gtest/gtest.h>

#include "tests/support/layer_names.h"

namespace {

// A built request and the upper-case hex text it must have on the wire.
struct RequestCase
{
    const char* name;
    CommandBuffer frame;
    const char* wire;  // the whole frame as it goes on the wire
};

// The case by its name in test listings.
void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class Requests : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(Requests, AreWholeFramesWithTheirCrc)
{
    // The whole eight bytes are compared, so both the CRC value and its byte order are checked as
    // well.
    EXPECT_EQ(ToBytes(GetParam().frame).toHex().toUpper(), QByteArray(GetParam().wire));
}

// The wire strings show the layout. AddressRead goes to FA. AddressChange(1, 2) writes 2 into
// register 0B00 of address 1. The correction writes go to FA, with register 0A00 for temperature
// and 0A02 for humidity.
INSTANTIATE_TEST_SUITE_P(
    Frames, Requests,
    ::testing::Values(
        RequestCase{"DefaultQuery", MeasurementQuery(1, 3, 0, 2), "010300000002C40B"},
        RequestCase{"OneRegisterFromTwo", MeasurementQuery(1, 3, 1, 1), "010300010001D5CA"},
        RequestCase{"AddressRead", AddressRead(), "FA250200000199FE"},
        RequestCase{"AddressChange", AddressChange(1, 2), "01060B0000020A2F"},
        RequestCase{"TemperatureCorrection", CorrectionWrite(Correction::Temperature, 0xFFB0),
                    "FA060A00FFB0DFDD"},
        RequestCase{"HumidityCorrection", CorrectionWrite(Correction::Humidity, 200),
                    "FA060A0200C83FCF"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Requests, ReplyLengthCountsHeaderRegistersAndCrc)
{
    // The length is three header bytes, two bytes per register and two CRC bytes: 3 + 2 + 2 = 7
    // for one register, and 3 + 4 + 2 = 9 for two.
    EXPECT_EQ(ReplyLength(1), 7);
    EXPECT_EQ(ReplyLength(2), 9);
}

// The correction in hundredths, and the 16-bit word expected for it, or nullopt where the value is
// refused.
struct WordCase
{
    const char* name;
    double hundredths;
    std::optional<std::uint16_t> word;
};

// The case by its name in test listings.
void PrintTo(const WordCase& c, std::ostream* os)
{
    *os << c.name;
}

class CorrectionWords : public ::testing::TestWithParam<WordCase>
{
};

// Rounding is half to even: 2.5 gives 2 and 3.5 gives 4. A negative value becomes its 16-bit
// complement, so -80 gives 65536 − 80 = 0xFFB0 and -65535 gives 1. -0.3 rounds to zero and gives
// 0. Anything beyond ±65535, including NaN, gives nullopt.
TEST_P(CorrectionWords, AreRoundedHalfToEvenWithNegativesAsComplement)
{
    EXPECT_EQ(CorrectionWord(GetParam().hundredths), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CorrectionWords,
    ::testing::Values(WordCase{"Positive", 200, 200}, WordCase{"Negative", -80, 0xFFB0},
                      WordCase{"HalfDown", 2.5, 2}, WordCase{"HalfUp", 3.5, 4},
                      WordCase{"TinyNegativeIsZero", -0.3, 0}, WordCase{"Highest", 65535, 65535},
                      WordCase{"Lowest", -65535, 1}, WordCase{"TooHigh", 65536, std::nullopt},
                      WordCase{"TooLow", -65536, std::nullopt},
                      WordCase{"Huge", 1e300, std::nullopt},
                      WordCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(),
                               std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
