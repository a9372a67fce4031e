// SPDX-License-Identifier: GPL-3.0-or-later
// The scan's default timeout over the line speeds and frames a sensor may
// run at, and which timeouts a scan asks with on a serial line, across the
// network and with --timeout given.
#include <ostream>

#include <gtest/gtest.h>

#include "cli/bus.h"

namespace {

using tq::cli::ScanTimeoutMs;
using tq::cli::ScanWaits;
using tq::link::LineSettings;

LineSettings Line(int rate, char parity = 'N', double stopBits = 1)
{
    LineSettings line;
    line.rate = rate;
    line.parity = parity;
    line.stopBits = stopBits;
    return line;
}

struct RateCase
{
    int rate;
    char parity;
    double stopBits;
    int bitsPerByte;
    // The 17 bytes of request and reply on the line, rounded up, + 50 ms for
    // the sensor + 20 ms for the adapter, worked out by hand.
    int timeoutMs;
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.rate << " 8" << c.parity << c.stopBits;
}

class ScanTimeout : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(ScanTimeout, CoversRequestAnswerAndReplyAtTheLinesByteTime)
{
    const RateCase& c = GetParam();
    const LineSettings line = Line(c.rate, c.parity, c.stopBits);
    EXPECT_EQ(tq::cli::BitsPerByte(line), c.bitsPerByte);
    EXPECT_EQ(ScanTimeoutMs(line), c.timeoutMs);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ScanTimeout,
    ::testing::Values(RateCase{1200, 'N', 1, 10, 142 + 70},  // 141.7 ms on the line
                      RateCase{1200, 'E', 1, 11, 156 + 70},  // 155.8
                      RateCase{2400, 'N', 1, 10, 71 + 70},   // 70.8
                      RateCase{4800, 'N', 1, 10, 36 + 70},   // 35.4
                      RateCase{4800, 'O', 1, 11, 39 + 70},   // 38.96
                      RateCase{9600, 'N', 1, 10, 18 + 70},   // 17.7
                      RateCase{9600, 'E', 1, 11, 20 + 70},   // 19.5
                      RateCase{9600, 'N', 2, 11, 20 + 70},
                      RateCase{9600, 'N', 1.5, 11, 20 + 70},  // 1.5 stop bits counted as 2
                      RateCase{19200, 'N', 1, 10, 9 + 70},    // 8.85
                      RateCase{38400, 'N', 1, 10, 5 + 70},    // 4.43
                      RateCase{57600, 'N', 1, 10, 3 + 70},    // 2.95
                      RateCase{115200, 'N', 1, 10, 2 + 70},   // 1.48
                      RateCase{115200, 'E', 2, 12, 2 + 70},   // 1.77
                      RateCase{300, 'N', 1, 10, 567 + 70},    // 566.7: above the long 500 ms
                      RateCase{50, 'N', 1, 10, 3400 + 70}),
    [](const ::testing::TestParamInfo<RateCase>& i) {
        const RateCase& c = i.param;
        return std::to_string(c.rate) + "_8" + c.parity +
               (c.stopBits == 1   ? "1"
                : c.stopBits == 2 ? "2"
                                  : "1_5");
    });

struct WaitsCase
{
    const char* name;
    int givenMs;  // --timeout, 0: not given
    bool remote;
    int rate;
    int firstMs;
    int againMs;
};

void PrintTo(const WaitsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScanWaitsChoice : public ::testing::TestWithParam<WaitsCase>
{
};

TEST_P(ScanWaitsChoice, FirstAskAndAskAgain)
{
    const WaitsCase& c = GetParam();
    const tq::cli::Waits w = ScanWaits(c.givenMs, 500, c.remote, Line(c.rate));
    EXPECT_EQ(w.first, c.firstMs);
    EXPECT_EQ(w.again, c.againMs);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScanWaitsChoice,
    ::testing::Values(WaitsCase{"SerialShortThenLong", 0, false, 9600, 88, 500},
                      WaitsCase{"SerialFastLine", 0, false, 115200, 72, 500},
                      // The long one is never shorter than the scan's own.
                      WaitsCase{"SerialSlowLine", 0, false, 300, 637, 637},
                      WaitsCase{"NetworkKeepsTheLongOne", 0, true, 9600, 500, 500},
                      WaitsCase{"NetworkSlowLine", 0, true, 300, 637, 637},
                      WaitsCase{"GivenOverridesOnSerial", 30, false, 9600, 30, 30},
                      WaitsCase{"GivenOverridesLonger", 2000, false, 9600, 2000, 2000},
                      WaitsCase{"GivenOverridesOnNetwork", 150, true, 9600, 150, 150}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
