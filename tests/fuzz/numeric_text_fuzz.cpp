// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <cstring>

#include "form/numeric_text.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/layer_names.h"

namespace {

// The input as an operator's text: UTF-8 when the first byte is even, else
// UTF-16 in the machine's order (odd lengths lose their last byte).
QString TextOf(const std::uint8_t* data, std::size_t size)
{
    // An empty input gives an empty text.
    if (size == 0) {
        return QString();
    }
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const auto restSize = static_cast<qsizetype>(size - 1);
    // The first byte only picks the encoding and is not part of the text.
    if (data[0] % 2 == 0) {
        return QString::fromUtf8(rest, restSize);
    }
    // Half the remaining length in characters. For example, 6 input bytes leave 5, which gives 2
    // characters, and the last byte is dropped.
    QString text(restSize / 2, Qt::Uninitialized);
    std::memcpy(text.data(), rest, static_cast<std::size_t>(text.size()) * 2);
    return text;
}

bool OnlyNumberCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (!QStringLiteral("0123456789+-.eE \t").contains(c)) {
            return false;
        }
    }
    return true;
}

bool StartsWithSign(const QString& text)
{
    // Blanks are trimmed first, so " -1" counts as signed.
    const QString t = text.trimmed();
    return t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'));
}

}  // namespace

void FuzzNumericText(const std::uint8_t* data, std::size_t size)
{
    const QString text = TextOf(data, size);
    const bool numeric = IsNumeric(text);
    const std::optional<double> real = ReadReal(text);
    const std::optional<double> whole = IntegerPart(text);
    const std::optional<double> rounded = Rounded(text);
    // Each reading exists exactly when IsNumeric accepts the text.
    Require(real.has_value() == numeric && whole.has_value() == numeric &&
                rounded.has_value() == numeric,
            "every reading agrees with the number test");
    // ToByte is fed the integer part, which may be empty, and must agree with the 0 to 255 range
    // test.
    Require(ToByte(whole).has_value() == InRange(whole, 0, 255),
            "an integer part fits a byte exactly when it lies in 0 ... 255");
    Require(IsNumeric(QStringLiteral(" \t") + text + QStringLiteral("\t ")) == numeric,
            "surrounding blanks change nothing");
    // The checks below need a value.
    if (!numeric) {
        return;
    }

    const double v = *real;
    Require(OnlyNumberCharacters(text),
            "only digits, sign, point, exponent and blanks read as a number");
    Require(!std::isnan(v), "no text reads as not-a-number");
    // A floor, not a truncation toward zero. For example, -0.5 has the integer part -1.
    Require(*whole == std::floor(v), "the integer part is truncated toward negative infinity");
    // Infinite values are skipped, since floor and distance say nothing about them.
    Require(std::isinf(v) || (std::floor(*rounded) == *rounded && std::fabs(*rounded - v) <= 0.5),
            "rounding gives the nearest integer");
    // When the distance is exactly 0.5, the result must be even. For example, 2.5 rounds to 2.
    Require(std::isinf(v) || std::fabs(*rounded - v) < 0.5 || std::fmod(*rounded, 2.0) == 0,
            "a half rounds to the even neighbour");
    if (const std::optional<std::uint8_t> byte = ToByte(whole)) {
        Require(*byte == *whole, "a byte holds the integer part itself");
    }
    // Signed texts are skipped, since a second sign would not read.
    if (!StartsWithSign(text)) {
        const std::optional<double> negated = ReadReal(QLatin1Char('-') + text.trimmed());
        Require(negated && *negated == -v, "a minus sign negates");
    }
}
