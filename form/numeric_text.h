// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace tq::form {

// How the handlers read numbers out of text fields.
//
// The number test accepts a plain decimal number with optional sign, decimal
// point, exponent and surrounding blanks ("12", " -1.5 ", "2.", ".5", "1e3").
// Empty text, "nan", "inf", hex, thousands separators and anything else fail.
// A number too large for a double ("1e999", 10,000 digits) still passes the
// test and reads as plus or minus infinity, so it simply falls outside every
// range the handlers check.
bool IsNumeric(const QString& text);

// The text read as a real number; nullopt when it fails the number test.
std::optional<double> ReadReal(const QString& text);

// Integer part: the real number truncated toward negative infinity (-1.5 gives -2).
std::optional<double> IntegerPart(const QString& text);

// Rounding to the nearest integer, halves to the even neighbour (2.5 gives 2).
std::optional<double> Rounded(const QString& text);
double RoundHalfEven(double value);

// A value that is to go into a byte: only 0 ... 255, and only whole numbers.
std::optional<std::uint8_t> ToByte(std::optional<double> value);

// Whether a value lies in lo ... hi (false for nullopt and NaN).
bool InRange(std::optional<double> value, double lo, double hi);

}  // namespace tq::form
