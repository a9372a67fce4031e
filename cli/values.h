#pragma once

#include <optional>

#include <QString>

namespace tq::cli {

// A duration with its unit: "200ms", "1s", "5m", "1h" (whole numbers). nullopt for
// anything else, for zero and for more than a day.
std::optional<int> ParseDurationMs(const QString& text);

// A whole number lo ... hi written in decimal; nullopt otherwise.
std::optional<int> ParseWhole(const QString& text, int lo, int hi);

// A number such as "-80" or "12.5"; nullopt for anything else (and NaN).
std::optional<double> ParseNumber(const QString& text);

}  // namespace tq::cli
