// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/numeric_text.h"
#include "tests/support/layer_names.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// One table row: the text given to both IsNumeric and ReadReal, whether both must accept it, and
// the exact double ReadReal must return; value is ignored on refused rows.
struct TextCase
{
    const char* text;
    bool numeric;
    double value;  // when numeric
};

// Lets gtest name a failing row by its quoted text.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class NumberTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(NumberTest, AcceptsPlainDecimalsAndRejectsTheRest)
{
    const TextCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(IsNumeric(text), c.numeric) << c.text;
    // IsNumeric and ReadReal must agree: a text is numeric exactly when ReadReal yields a value.
    const std::optional<double> value = ReadReal(text);
    ASSERT_EQ(value.has_value(), c.numeric) << c.text;
    if (c.numeric) {
        // Compared exactly, with no tolerance; the "-0" row passes against 0 because -0.0 == 0.0.
        EXPECT_EQ(*value, c.value) << c.text;
    }
}

// Exponents past the double range read as infinity rather than being refused, e.g. "1e999" gives
// +infinity.
constexpr double kInf = HUGE_VAL;

// Accepted: an optional sign, surrounding spaces and tabs, a bare leading or trailing point,
// exponents and leading zeros. Refused: named infinities and NaN, hex forms, comma or space
// grouping, incomplete exponents, a lone sign or point, trailing letters or sign, full-width
// digits and a trailing newline. Test names are the row index, so "2." runs as case5.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberTest,
    ::testing::Values(
        TextCase{"1", true, 1}, TextCase{"-1.5", true, -1.5}, TextCase{"+2", true, 2},
        TextCase{"  3 ", true, 3}, TextCase{"\t4\t", true, 4}, TextCase{"2.", true, 2},
        TextCase{".5", true, 0.5}, TextCase{"1e3", true, 1000}, TextCase{"2.5E-1", true, 0.25},
        TextCase{"-0", true, 0}, TextCase{"007", true, 7}, TextCase{"1e999", true, kInf},
        TextCase{"-1e999", true, -kInf}, TextCase{"1e-999", true, 0},
        TextCase{"0.000e99999999999999999999", true, 0}, TextCase{"", false, 0},
        TextCase{"   ", false, 0}, TextCase{"nan", false, 0}, TextCase{"inf", false, 0},
        TextCase{"-infinity", false, 0}, TextCase{"0x1F", false, 0}, TextCase{"&H1F", false, 0},
        TextCase{"1,5", false, 0}, TextCase{"1 000", false, 0}, TextCase{"1e", false, 0},
        TextCase{"e5", false, 0}, TextCase{".", false, 0}, TextCase{"-", false, 0},
        TextCase{"1-", false, 0}, TextCase{"12abc", false, 0}, TextCase{"１２", false, 0},
        TextCase{"1\n", false, 0}),
    [](const auto& p) { return "case" + std::to_string(p.index); });

// Ten thousand nines must parse without failing and give infinity, while a fraction that small
// underflows to 0.
TEST(NumericText, HugeDigitRunsReadAsInfinityWithoutFailing)
{
    const QString digits(10000, QLatin1Char('9'));
    EXPECT_EQ(ReadReal(digits), kInf);
    EXPECT_EQ(ReadReal(QLatin1String("-") + digits), -kInf);
    EXPECT_EQ(ReadReal(QLatin1String("0.") + QString(10000, QLatin1Char('0')) + QLatin1String("1")),
              0.0);
    // An infinite integer part fits neither a byte nor the range -65535 to 65535, so both checks
    // refuse it.
    EXPECT_FALSE(ToByte(IntegerPart(digits)));
    EXPECT_FALSE(InRange(IntegerPart(digits), -65535, 65535));
}

// IntegerPart floors rather than truncating toward zero: -1.5 gives -2 and -0.1 gives -1. A
// non-number gives no value.
TEST(NumericText, IntegerPartTruncatesTowardNegativeInfinity)
{
    EXPECT_EQ(IntegerPart(QStringLiteral("1.9")), 1);
    EXPECT_EQ(IntegerPart(QStringLiteral("2.9")), 2);
    EXPECT_EQ(IntegerPart(QStringLiteral("-1.5")), -2);
    EXPECT_EQ(IntegerPart(QStringLiteral("-0.1")), -1);
    EXPECT_EQ(IntegerPart(QStringLiteral("60000.6")), 60000);
    EXPECT_FALSE(IntegerPart(QStringLiteral("x")));
}

// Exact halves go to the even neighbour, e.g. 2.5 to 2, 3.5 to 4 and 65535.5 to 65536. Anything
// off the half goes to the nearer integer, and values far past int range come back unchanged.
TEST(NumericText, RoundingTakesHalvesToTheEvenNeighbour)
{
    const struct
    {
        double in, out;
    } cases[] = {{2.5, 2},    {3.5, 4},         {-2.5, -2},   {-3.5, -4},       {0.5, 0},
                 {1.5, 2},    {50.5, 50},       {51.5, 52},   {60000.6, 60001}, {2.4999, 2},
                 {2.5001, 3}, {65535.5, 65536}, {-0.4, -0.0}, {1e300, 1e300}};
    for (const auto& c : cases) {
        EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
    }
    EXPECT_EQ(Rounded(QStringLiteral("3.5")), 4);
    // Infinity comes back as infinity.
    EXPECT_TRUE(std::isinf(RoundHalfEven(kInf)));
}

// ToByte accepts only 0 through 255 and refuses infinity, NaN and an empty optional.
TEST(NumericText, ByteRangeIsZeroTo255)
{
    EXPECT_EQ(ToByte(0.0), 0);
    EXPECT_EQ(ToByte(255.0), 255);
    EXPECT_FALSE(ToByte(256.0));
    EXPECT_FALSE(ToByte(-1.0));
    EXPECT_FALSE(ToByte(kInf));
    EXPECT_FALSE(ToByte(std::nan("")));
    EXPECT_FALSE(ToByte(std::nullopt));
}

}  // namespace
