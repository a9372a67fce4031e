// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/sensor.h"

#include <ostream>

#include <gtest/gtest.h>

#include "tests/sensor-sim/hex_bytes.h"
#include "tests/support/layer_names.h"

using namespace tq::sim;

namespace {

// One request and the answer expected from a default sensor. An empty reply text becomes an empty
// byte vector, meaning nothing is sent.
struct ExchangeCase
{
    const char* name;
    const char* request;
    bool addressed;
    const char* reply;  // empty: nothing is sent
};

// The case by its name in test listings.
void PrintTo(const ExchangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SensorExchange : public ::testing::TestWithParam<ExchangeCase>
{
};

// addressed and reply are checked apart because a broadcast write counts as addressed yet sends
// nothing.
TEST_P(SensorExchange, AnswersLikeTheSensor)
{
    const ExchangeCase& c = GetParam();
    // This guards the table itself, so that a failure points at the sensor and not at a mistyped
    // request.
    ASSERT_TRUE(CrcMatches(HexBytes(c.request))) << "the table's request is no frame";
    Sensor sensor(SensorSetup{});  // address 1, 25.00, 60.00
    const SensorAnswer answer = sensor.Answer(HexBytes(c.request));
    EXPECT_EQ(answer.addressed, c.addressed);
    EXPECT_EQ(answer.reply, HexBytes(c.reply));
}

// Function 3 reads register 0 (temperature) and register 1 (humidity). Reading past register 1
// gives exception 02, a count of 0 gives 03, and function 4 gives 01. Each exception reply carries
// the request's function plus 0x80. Requests to FA (address read, corrections) are answered from
// the sensor's own address 01. An address change is echoed from the new address, and 0 or FA as
// the new address gives 03. Other addresses and queries to FA are not addressed. A broadcast to 00
// is carried out only when it is a write, and gets no reply.
INSTANTIATE_TEST_SUITE_P(
    Requests, SensorExchange,
    ::testing::Values(
        ExchangeCase{"BothRegisters", "01 03 00 00 00 02 C4 0B", true,
                     "01 03 04 09 C4 17 70 B6 46"},
        ExchangeCase{"TemperatureOnly", "01 03 00 00 00 01 84 0A", true, "01 03 02 09 C4 BF 87"},
        ExchangeCase{"HumidityOnly", "01 03 00 01 00 01 D5 CA", true, "01 03 02 17 70 B6 50"},
        ExchangeCase{"ThreeRegisters", "01 03 00 00 00 03 05 CB", true, "01 83 02 C0 F1"},
        ExchangeCase{"PastTheHumidity", "01 03 00 01 00 02 95 CB", true, "01 83 02 C0 F1"},
        ExchangeCase{"NoRegisters", "01 03 00 00 00 00 45 CA", true, "01 83 03 01 31"},
        ExchangeCase{"InputRegisters", "01 04 00 00 00 02 71 CB", true, "01 84 01 82 C0"},
        ExchangeCase{"AddressRead", "FA 25 02 00 00 01 99 FE", true, "01 25 02 00 01 72 CC"},
        ExchangeCase{"AddressReadOtherData", "FA 25 02 00 00 02 D9 FF", true, "01 A5 03 1B 51"},
        ExchangeCase{"CorrectionTo250ComesFromOwnAddress", "FA 06 0A 00 FF B0 DF DD", true,
                     "01 06 0A 00 FF B0 CA 56"},
        ExchangeCase{"AddressChangeEchoComesFromTheNewAddress", "01 06 0B 00 00 02 0A 2F", true,
                     "02 06 0B 00 00 02 0A 1C"},
        ExchangeCase{"AddressChangeTo250", "01 06 0B 00 00 FA 0B AD", true, "01 86 03 02 61"},
        ExchangeCase{"AddressChangeTo0", "01 06 0B 00 00 00 8B EE", true, "01 86 03 02 61"},
        ExchangeCase{"UnknownRegister", "01 06 0C 00 00 01 4B 5A", true, "01 86 02 C3 A1"},
        ExchangeCase{"OtherAddress", "02 03 00 00 00 02 C4 38", false, ""},
        ExchangeCase{"QueryTo250", "FA 03 00 00 00 02 D1 80", false, ""},
        ExchangeCase{"AddressChangeTo250IsForAnotherDevice", "FA 06 0B 00 00 02 1F A4", false, ""},
        ExchangeCase{"BroadcastWriteIsNotAnswered", "00 06 0A 00 00 64 8A 28", true, ""},
        ExchangeCase{"BroadcastQueryIsIgnored", "00 03 00 00 00 02 C5 DA", false, ""}),
    [](const ::testing::TestParamInfo<ExchangeCase>& p) { return std::string(p.param.name); });

// Both corrections go to FA and still apply. The temperature becomes 2500 − 80 = 2420 (09 74) and
// the humidity 6000 + 200 = 6200 (18 38).
TEST(Sensor, CorrectionsApplyToTheNextReading)
{
    Sensor sensor(SensorSetup{});
    sensor.Answer(HexBytes("FA 06 0A 00 FF B0 DF DD"));  // -0.80
    sensor.Answer(HexBytes("FA 06 0A 02 00 C8 3F CF"));  // +2.00
    EXPECT_EQ(sensor.TemperatureCorrection(), -80);
    EXPECT_EQ(sensor.HumidityCorrection(), 200);
    EXPECT_EQ(sensor.Answer(HexBytes("01 03 00 00 00 02 C4 0B")).reply,
              HexBytes("01 03 04 09 74 18 38 B2 67"));
}

TEST(Sensor, BroadcastCorrectionIsCarriedOut)
{
    Sensor sensor(SensorSetup{});
    // A broadcast write of 0x64 sets the temperature correction to 100, even though no reply is
    // sent.
    sensor.Answer(HexBytes("00 06 0A 00 00 64 8A 28"));
    EXPECT_EQ(sensor.TemperatureCorrection(), 100);
}

TEST(Sensor, NewAddressIsLeftToTheCallerUntilTheEchoIsOut)
{
    // The echo already comes from address 7, but the sensor keeps address 1 until the caller
    // applies newAddress. After that, address 1 is no longer answered and address 7 is.
    Sensor sensor(SensorSetup{});
    const SensorAnswer answer = sensor.Answer(HexBytes("01 06 0B 00 00 07 CA 2C"));
    ASSERT_EQ(answer.newAddress, std::uint8_t{7});
    EXPECT_EQ(answer.reply, HexBytes("07 06 0B 00 00 07 CA 4A"));
    EXPECT_EQ(sensor.Address(), 1);
    sensor.SetAddress(*answer.newAddress);
    EXPECT_FALSE(sensor.Answer(HexBytes("01 03 00 00 00 02 C4 0B")).addressed);
    EXPECT_EQ(sensor.Answer(HexBytes("07 03 00 00 00 02 C4 6D")).reply,
              HexBytes("07 03 04 09 C4 17 70 D0 46"));
}

// As a standard Modbus slave answers: from the address the request came to.
TEST(Sensor, EchoFromTheOldAddress)
{
    SensorSetup setup;
    setup.echoFromOld = true;
    Sensor sensor(setup);
    // With echoFromOld set, the reply is the request frame unchanged, still from address 1.
    const SensorAnswer answer = sensor.Answer(HexBytes("01 06 0B 00 00 07 CA 2C"));
    ASSERT_EQ(answer.newAddress, std::uint8_t{7});
    EXPECT_EQ(answer.reply, HexBytes("01 06 0B 00 00 07 CA 2C"));
}

TEST(Sensor, RefusedAddressChangeKeepsTheAddress)
{
    // A refused change (FA) gives no newAddress, so the caller has nothing to apply.
    Sensor sensor(SensorSetup{});
    EXPECT_FALSE(sensor.Answer(HexBytes("01 06 0B 00 00 FA 0B AD")).newAddress.has_value());
}

TEST(Sensor, DriftMovesTheReadings)
{
    Sensor sensor(SensorSetup{});
    // Drift values of -80 and 200 give the same reply as the corrections -80 and +200 in the
    // earlier test.
    EXPECT_EQ(sensor.Answer(HexBytes("01 03 00 00 00 02 C4 0B"), -80, 200).reply,
              HexBytes("01 03 04 09 74 18 38 B2 67"));
}

struct ReportedCase
{
    const char* name;
    std::uint16_t raw;
    int drift;
    int correction;
    std::uint16_t reported;
};

// The case by its name in test listings.
void PrintTo(const ReportedCase& c, std::ostream* os)
{
    *os << c.name;
}

class SensorReported : public ::testing::TestWithParam<ReportedCase>
{
};

TEST_P(SensorReported, Word)
{
    const ReportedCase& c = GetParam();
    // Reported adds drift and correction in hundredths. Words above 20000 count as word − 65536,
    // so 65336 (−200) plus 100 gives 65436 and plus 300 gives 100. The result is kept within
    // range: 19990 + 50 is capped to 20000, and 20001 − 10 stays 20001. 0 − 1 would be the fault
    // word and gives 0, while 0 − 2 gives 65534. The fault word is never changed.
    EXPECT_EQ(Sensor::Reported(c.raw, c.drift, c.correction), c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Words, SensorReported,
    ::testing::Values(ReportedCase{"Plain", 2500, 0, 0, 2500},
                      ReportedCase{"Corrected", 2500, 0, -80, 2420},
                      ReportedCase{"DriftAndCorrection", 2500, 15, 100, 2615},
                      ReportedCase{"FaultStaysFault", 0xFFFF, 30, 100, 0xFFFF},
                      ReportedCase{"Negative", 65336, 0, 0, 65336},
                      ReportedCase{"NegativeCorrected", 65336, 0, 100, 65436},
                      ReportedCase{"NegativeCorrectedAcrossZero", 65336, 0, 300, 100},
                      ReportedCase{"ClampedAtTheTop", 19990, 0, 50, 20000},
                      ReportedCase{"ClampedAtTheBottom", 20001, 0, -10, 20001},
                      ReportedCase{"MinusOneHundredthWouldReadAsFault", 0, 0, -1, 0},
                      ReportedCase{"MinusTwoHundredths", 0, 0, -2, 65534}),
    [](const ::testing::TestParamInfo<ReportedCase>& p) { return std::string(p.param.name); });

TEST(SensorFrames, SealedAppendsTheCrcLowByteFirst)
{
    // The CRC is appended after the six bytes with its low byte first, as in the frame codec.
    EXPECT_EQ(Sealed(HexBytes("01 03 00 00 00 02")), HexBytes("01 03 00 00 00 02 C4 0B"));
}

TEST(SensorFrames, CrcMatches)
{
    EXPECT_TRUE(CrcMatches(HexBytes("01 03 00 00 00 02 C4 0B")));
    // The right CRC bytes in swapped order fail the check. A two-byte run, too short to hold a
    // CRC, fails as well.
    EXPECT_FALSE(CrcMatches(HexBytes("01 03 00 00 00 02 0B C4")));
    EXPECT_FALSE(CrcMatches(HexBytes("01 03")));
}

}  // namespace
