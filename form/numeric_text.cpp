// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/numeric_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tq::form {

namespace {

bool IsBlank(QChar c)
{
    // Only space and tab count as blanks, so a newline or any other whitespace makes the text fail
    // the number test.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool IsDigit(QChar c)
{
    // Only ASCII digits count; digits from other scripts are refused.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The trimmed number in ASCII when the text has the accepted shape.
std::optional<std::string> Canonical(const QString& text)
{
    // Blanks are first trimmed from both ends, and the shape is then checked between begin and
    // end.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    qsizetype i = begin;
    if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        ++i;
    }
    // The count covers digits on both sides of the point, so "." alone fails while "2." and ".5"
    // pass.
    qsizetype digits = 0;
    while (i < end && IsDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < end && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < end && IsDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    // The exponent is looked at only after a mantissa with at least one digit, so "e5" has already
    // failed.
    if (i < end && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
            ++i;
        }
        qsizetype expDigits = 0;
        while (i < end && IsDigit(text[i])) {
            ++i;
            ++expDigits;
        }
        // An exponent mark with no digits, as in "1e" or "1e+", fails the whole text.
        if (expDigits == 0) {
            return std::nullopt;
        }
    }
    // Any trailing character, as in "12abc" or "1 2", fails the text.
    if (i != end) {
        return std::nullopt;
    }
    // The sign and exponent are kept; only ASCII characters can pass the checks above.
    return text.mid(begin, end - begin).toStdString();
}

// A number that does not fit a double: infinity when its decimal exponent is
// positive, zero when it is so small that it underflows.
double OutOfRangeMagnitude(const std::string& number)
{
    long long exponent = 0;
    const std::size_t e = number.find_first_of("eE");
    if (e != std::string::npos) {
        std::size_t i = e + 1;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) {
            ++i;
        }
        for (; i < number.size(); ++i) {
            // Exponent digits are added with a cap of 1000000000, so a very long exponent cannot
            // overflow long long while still giving the right sign of the test below.
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1000000000LL);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    const std::string mantissa = number.substr(0, e);
    // When there is no point, it is taken to lie just after the last mantissa digit.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t firstNonZero = mantissa.find_first_not_of("0.");
    if (firstNonZero == std::string::npos) {
        return 0;
    }
    // Position of the leading significant digit relative to the point.
    const long long lead = firstNonZero < point ? static_cast<long long>(point - firstNonZero)
                                                : -static_cast<long long>(firstNonZero - point - 1);
    // "123.4" gives lead 3; "0.001" gives lead -2. So "0.001e400" gives -2 + 400 > 0 and reads as
    // infinity, while "5e-400" gives 1 - 400 and reads as 0.
    return exponent + lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

bool IsNumeric(const QString& text)
{
    return Canonical(text).has_value();
}

std::optional<double> ReadReal(const QString& text)
{
    std::optional<std::string> number = Canonical(text);
    if (!number) {
        return std::nullopt;
    }
    // from_chars reads the C form whatever the user's locale, which the
    // window's toolkit has switched on; it takes no leading plus sign.
    const bool negative = !number->empty() && (*number)[0] == '-';
    // The sign is removed before parsing and put back at the end, so "-1e999" comes out as minus
    // infinity.
    if (!number->empty() && ((*number)[0] == '+' || negative)) {
        number->erase(0, 1);
    }
    double value = 0;
    const char* first = number->data();
    const char* last = first + number->size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // from_chars leaves value unmodified on result_out_of_range, so the magnitude is derived from
    // the text instead.
    if (ec == std::errc::result_out_of_range) {
        value = OutOfRangeMagnitude(*number);
    } else if (ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> IntegerPart(const QString& text)
{
    const std::optional<double> value = ReadReal(text);
    if (!value) {
        return std::nullopt;
    }
    // An infinite value stays infinite after floor, so every range check later rejects it.
    return std::floor(*value);
}

double RoundHalfEven(double value)
{
    if (!std::isfinite(value)) {
        return value;
    }
    const double lower = std::floor(value);
    const double diff = value - lower;
    if (diff < 0.5) {
        return lower;
    }
    if (diff > 0.5) {
        return lower + 1;
    }
    // For an exact half the even neighbour wins: 2.5 gives lower 2, which is even, so 2; 3.5 gives
    // 4; -2.5 gives lower -3, which is odd, so -2.
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::optional<double> Rounded(const QString& text)
{
    const std::optional<double> value = ReadReal(text);
    if (!value) {
        return std::nullopt;
    }
    return RoundHalfEven(*value);
}

std::optional<std::uint8_t> ToByte(std::optional<double> value)
{
    // InRange is tested first, so the dereference happens only when a value is present; 255
    // passes, while 256 and 12.5 fail.
    if (!InRange(value, 0, 255) || std::floor(*value) != *value) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

bool InRange(std::optional<double> value, double lo, double hi)
{
    // A NaN fails both comparisons and so is never in range.
    return value && *value >= lo && *value <= hi;
}

}  // namespace tq::form
