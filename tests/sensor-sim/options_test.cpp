// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/options.h"
#include "sensor-sim/simulator.h"
#include "tests/support/layer_names.h"

using namespace tq::sim;

#include <ostream>

#include <gtest/gtest.h>

namespace {

TEST(Options, Defaults)
{
    // Only a line is required. The other values are the defaults: 9600 baud, address 1,
    // temperature 2500 and humidity 6000 (25.00 and 60.00), pace, log and echoFromOld off, and no
    // faults.
    const ParsedOptions parsed = ParseOptions({"--link", "COM1"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.link, "COM1");
    EXPECT_EQ(parsed.options.baud, 9600);
    EXPECT_EQ(parsed.options.sensor.address, 1);
    EXPECT_EQ(parsed.options.sensor.temperature, 2500);
    EXPECT_EQ(parsed.options.sensor.humidity, 6000);
    EXPECT_FALSE(parsed.options.pace);
    EXPECT_FALSE(parsed.options.log);
    EXPECT_FALSE(parsed.options.sensor.echoFromOld);
    EXPECT_TRUE(parsed.options.badCrcAddresses.empty());
    EXPECT_EQ(parsed.options.faults.lateEvery, 0);
}

TEST(Options, EveryOptionIsTaken)
{
    // Options take their value either as the next argument or after "=". This list uses both
    // forms, including "--link=run/COM3" and "--humidity=65535".
    const ParsedOptions parsed = ParseOptions({"--link=run/COM3",
                                               "--baud",
                                               "19200",
                                               "--address",
                                               "25",
                                               "--temperature",
                                               "-200",
                                               "--humidity=65535",
                                               "--drift",
                                               "30",
                                               "--drift-period",
                                               "10",
                                               "--delay",
                                               "40",
                                               "--pace",
                                               "--no-reply",
                                               "2",
                                               "--short-reply",
                                               "3",
                                               "--bad-crc",
                                               "4",
                                               "--garbage",
                                               "5",
                                               "--vanish-after",
                                               "6",
                                               "--back-after",
                                               "700",
                                               "--echo-from-old",
                                               "--late-reply",
                                               "7",
                                               "--late-by",
                                               "800",
                                               "--bad-crc-at",
                                               "25",
                                               "--log"});
    ASSERT_EQ(parsed.error, "");
    const SimOptions& o = parsed.options;
    EXPECT_EQ(o.link, "run/COM3");
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.sensor.address, 25);
    // -200 is read as hundredths and stored as its 16-bit complement: 65536 − 200 = 65336.
    EXPECT_EQ(o.sensor.temperature, 65336);
    // 65535, the fault word, is still accepted as a humidity.
    EXPECT_EQ(o.sensor.humidity, 65535);
    EXPECT_EQ(o.drift, 30);
    EXPECT_EQ(o.driftPeriod, 10);
    EXPECT_EQ(o.delayMs, 40);
    EXPECT_TRUE(o.pace);
    EXPECT_EQ(o.faults.noReplyEvery, 2);
    EXPECT_EQ(o.faults.shortReplyEvery, 3);
    EXPECT_EQ(o.faults.badCrcEvery, 4);
    EXPECT_EQ(o.faults.garbageEvery, 5);
    EXPECT_EQ(o.faults.vanishAfter, 6);
    EXPECT_EQ(o.backAfterMs, 700);
    EXPECT_TRUE(o.sensor.echoFromOld);
    EXPECT_EQ(o.faults.lateEvery, 7);
    EXPECT_EQ(o.faults.lateByMs, 800);
    // --bad-crc-at must name a configured address; here it names 25, the only one.
    EXPECT_EQ(o.badCrcAddresses, std::vector<std::uint8_t>{25});
    EXPECT_TRUE(o.log);
}

// A command line that must fail, named for the rule it breaks.
struct RejectedCase
{
    const char* name;
    std::vector<std::string> args;
};

// The case by its name in test listings.
void PrintTo(const RejectedCase& c, std::ostream* os)
{
    *os << c.name;
}

class OptionsRejected : public ::testing::TestWithParam<RejectedCase>
{
};

TEST_P(OptionsRejected, WithAMessage)
{
    // Only the presence of a message is checked, not its wording.
    EXPECT_NE(ParseOptions(GetParam().args).error, "");
}

// Each case breaks one rule. There must be exactly one of --link and --device. Addresses 0 and 250
// are refused, as is a non-number or any address given twice. A word over 65535 is refused. A
// value-taking option at the end lacks its value. Unknown options fail. --bad-crc-at, --fault-at
// and --silent-at must name a configured address. --silent-at needs "address:from-to" with from
// not past to. --late-by needs --late-reply and must not be zero. --back-after needs
// --vanish-after and a --link.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionsRejected,
    ::testing::Values(
        RejectedCase{"NoLine", {"--address", "3"}},
        RejectedCase{"BothLines", {"--link", "a", "--device", "/dev/ttyS0"}},
        RejectedCase{"Address0", {"--link", "a", "--address", "0"}},
        RejectedCase{"Address250", {"--link", "a", "--address", "250"}},
        RejectedCase{"AddressNotANumber", {"--link", "a", "--address", "x1"}},
        RejectedCase{"AddressTwice", {"--link", "a", "--address", "3", "--address", "3"}},
        RejectedCase{"FurtherAddressTwice",
                     {"--link", "a", "--address", "3", "--address", "17", "--address", "17"}},
        RejectedCase{"FurtherAddress250", {"--link", "a", "--address", "3", "--address", "250"}},
        RejectedCase{"WordTooLarge", {"--link", "a", "--temperature", "65536"}},
        RejectedCase{"MissingValue", {"--link", "a", "--delay"}},
        RejectedCase{"Unknown", {"--link", "a", "--colour"}},
        RejectedCase{"BadCrcAtNoSensor", {"--link", "a", "--address", "3", "--bad-crc-at", "4"}},
        RejectedCase{"FaultAtNoSensor", {"--link", "a", "--address", "3", "--fault-at", "4"}},
        RejectedCase{"SilentAtNoSensor", {"--link", "a", "--silent-at", "2:1-3"}},
        RejectedCase{"SilentAtBackwards", {"--link", "a", "--silent-at", "1:5-3"}},
        RejectedCase{"SilentAtNoRange", {"--link", "a", "--silent-at", "1:5"}},
        RejectedCase{"SilentAtNoAddress", {"--link", "a", "--silent-at", "1-3"}},
        RejectedCase{"LateByZero", {"--link", "a", "--late-reply", "1", "--late-by", "0"}},
        RejectedCase{"LateByWithoutLateReply", {"--link", "a", "--late-by", "300"}},
        RejectedCase{"LateByInlineWithoutLateReply", {"--link", "a", "--late-by=300"}},
        RejectedCase{"BackWithoutVanish", {"--link", "a", "--back-after", "5"}},
        RejectedCase{"BackOnADevice",
                     {"--device", "/dev/ttyS0", "--vanish-after", "1", "--back-after", "5"}}),
    [](const ::testing::TestParamInfo<RejectedCase>& p) { return std::string(p.param.name); });

// One sensor of a line faulty, one silent for a while: the others as they
// were.
TEST(Options, FaultAtAndSilentAtNameOneSensorOfTheLine)
{
    // Two addresses are configured, so --fault-at 2 and both silences name existing sensors.
    const ParsedOptions parsed =
        ParseOptions({"--link", "a", "--address", "1", "--address", "2", "--fault-at", "2",
                      "--silent-at", "1:4-7", "--silent-at", "2:10-10"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.faultAddresses, std::vector<std::uint8_t>{2});
    ASSERT_EQ(parsed.options.silences.size(), 2U);
    // "1:4-7" splits into address 1, from 4 and to 7. "2:10-10" is a one-value range, which is
    // allowed since from equals to. The silences keep the order they were given in.
    EXPECT_EQ(parsed.options.silences[0].address, 1);
    EXPECT_EQ(parsed.options.silences[0].from, 4);
    EXPECT_EQ(parsed.options.silences[0].to, 7);
    EXPECT_EQ(parsed.options.silences[1].address, 2);
    EXPECT_EQ(parsed.options.silences[1].from, 10);
    EXPECT_EQ(parsed.options.silences[1].to, 10);
    // Without these options, both lists stay empty.
    const ParsedOptions none = ParseOptions({"--link", "a"});
    EXPECT_TRUE(none.options.faultAddresses.empty());
    EXPECT_TRUE(none.options.silences.empty());
}

// Several sensors on one line, each reading 1.00 more than the one before;
// a faulty element stays faulty and nothing passes the highest reading.
TEST(Options, RepeatedAddressPutsSensorsOnTheLine)
{
    // Three addresses are given in order, the last in the "=" form. That order is kept in
    // SensorSetups.
    const ParsedOptions parsed =
        ParseOptions({"--link", "a", "--address", "3", "--address", "17", "--address=1",
                      "--temperature", "65535", "--humidity", "19950"});
    ASSERT_EQ(parsed.error, "");
    const std::vector<SensorSetup> sensors = SensorSetups(parsed.options);
    ASSERT_EQ(sensors.size(), 3u);
    const int addresses[] = {3, 17, 1};
    // Each following sensor adds 100 to humidity but is capped at 20000: 19950, then 20050 capped
    // to 20000, then 20000 again. The temperature 65535 is a fault and stays 65535 on every
    // sensor.
    const std::uint16_t humidity[] = {19950, 20000, 20000};
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        EXPECT_EQ(sensors[i].address, addresses[i]) << i;
        EXPECT_EQ(sensors[i].temperature, kFaultWord) << i;
        EXPECT_EQ(sensors[i].humidity, humidity[i]) << i;
    }
    // -50 is stored as 65486. The second sensor adds 100, crossing zero to 50. Its humidity is the
    // default 6000 + 100 = 6100.
    const std::vector<SensorSetup> negative = SensorSetups(
        ParseOptions({"--link", "a", "--address", "4", "--address", "5", "--temperature", "-50"})
            .options);
    ASSERT_EQ(negative.size(), 2u);
    EXPECT_EQ(negative[1].temperature, 50);  // -0.50 + 1.00
    EXPECT_EQ(negative[1].humidity, 6100);
}

TEST(Options, HelpNeedsNoLine)
{
    // --help alone passes, even though every other command line without a line is refused.
    const ParsedOptions parsed = ParseOptions({"--help"});
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.help);
}

}  // namespace
