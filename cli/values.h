// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>

namespace tq::cli {

// A duration with its unit: "200ms", "1s", "5m", "1h" (whole numbers). nullopt for
// anything else, for zero and for more than a day.
std::optional<int> ParseDurationMs(const QString& text);
// The longest duration ParseDurationMs takes: a day.
inline constexpr qint64 kLongestDurationMs = 24LL * 3600 * 1000;
// The milliseconds of a duration written in that form, whatever its size
// (nullopt for any other text): to tell a duration too long from none.
std::optional<qint64> DurationFormMs(const QString& text);

// The shortest timeout at `baud`: the time a request (8 bytes of 10 bits)
// takes on the line, in whole milliseconds; a shorter wait would send the
// next request before the first is out.
inline int MinimumTimeoutMs(int baud)
{
    return (8 * 10 * 1000 + baud - 1) / baud;
}

// A whole number lo ... hi written in decimal; nullopt otherwise.
std::optional<int> ParseWhole(const QString& text, int lo, int hi);

// A number such as "-80" or "12.5"; nullopt for anything else (and NaN).
std::optional<double> ParseNumber(const QString& text);

}  // namespace tq::cli
