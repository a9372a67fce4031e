// SPDX-License-Identifier: GPL-3.0-or-later
// Durations and numbers as the command line takes them.
#include <gtest/gtest.h>

#include "cli/values.h"

namespace {

using namespace tq::cli;

// Each text is paired with the milliseconds it should give, or with none where it must be refused.
// The units are ms, s, m and h, and 24 h (86400000 ms) is the most accepted: 1440m passes while
// 1441m and 25h fail. Zero, a bare number, a sign, a fraction, spaces and an empty string are
// refused.
TEST(CliValues, Durations)
{
    const struct
    {
        const char* text;
        std::optional<int> ms;
    } cases[] = {
        {"200ms", 200},  {"1s", 1000},          {"5m", 300000}, {"1440m", 86400000}, {"0s", {}},
        {"1h", 3600000}, {"24h", 86400000},     {"25h", {}},    {"1441m", {}},       {"5", {}},
        {"-1s", {}},     {"1.5s", {}},          {"", {}},       {"s", {}},           {" 1s", {}},
        {"1 s", {}},     {"99999999999ms", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDurationMs(QString::fromLatin1(c.text)), c.ms) << c.text;
    }
    // Too long, but a duration: told apart from text that is none.
    EXPECT_EQ(DurationFormMs("999h"), 999LL * 3600 * 1000);
    // DurationFormMs returns a long long even for text past the 24 h limit. So 999h, which is
    // 3596400000 ms and would overflow an int, still comes back as a value.
    EXPECT_EQ(DurationFormMs("999999999ms"), 999999999LL);
    // A fraction is not a duration form at all, so it gives none rather than a value.
    EXPECT_EQ(DurationFormMs("1.5s"), std::nullopt);
}

// Both ends of ParseWhole's range are inclusive: 249 passes while 250 and 0 fail, and exponent and
// hex forms are refused. ParseNumber refuses NaN, values beyond double range such as 1e400, and
// trailing text.
TEST(CliValues, WholeNumbersAndNumbers)
{
    EXPECT_EQ(ParseWhole("249", 1, 249), 249);
    EXPECT_EQ(ParseWhole("250", 1, 249), std::nullopt);
    EXPECT_EQ(ParseWhole("0", 1, 249), std::nullopt);
    EXPECT_EQ(ParseWhole("1e2", 1, 249), std::nullopt);
    EXPECT_EQ(ParseWhole("0x10", 1, 249), std::nullopt);
    EXPECT_EQ(ParseNumber("-80"), -80.0);
    EXPECT_EQ(ParseNumber("12.5"), 12.5);
    EXPECT_EQ(ParseNumber("nan"), std::nullopt);
    EXPECT_EQ(ParseNumber("1e400"), std::nullopt);
    EXPECT_EQ(ParseNumber("12abc"), std::nullopt);
}

}  // namespace
