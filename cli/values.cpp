// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/values.h"

#include <cmath>

#include <QRegularExpression>

namespace tq::cli {

std::optional<qint64> DurationFormMs(const QString& text)
{
    // At most nine digits, so even "999999999h" (about 3.6e15 ms) fits in qint64; "5m" gives 5 ×
    // 60000 = 300000.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})(ms|s|m|h)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const qint64 n = m.captured(1).toLongLong();
    const QString unit = m.captured(2);
    return unit == QLatin1String("ms")  ? n
           : unit == QLatin1String("s") ? n * 1000
           : unit == QLatin1String("m") ? n * 60000
                                        : n * 3'600'000;
}

std::optional<int> ParseDurationMs(const QString& text)
{
    const auto ms = DurationFormMs(text);
    // Zero and anything above a day are refused: "25h" is 90,000,000 ms, above 86,400,000. What
    // passes fits an int.
    if (!ms || *ms <= 0 || *ms > kLongestDurationMs) {
        return std::nullopt;
    }
    return static_cast<int>(*ms);
}

std::optional<int> ParseWhole(const QString& text, int lo, int hi)
{
    // Nine digits at most keep toInt within int range before the bounds check; a sign is allowed,
    // spaces are not.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    const int v = text.toInt();
    if (v < lo || v > hi) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> ParseNumber(const QString& text)
{
    // No exponent, "inf" or "nan" gets past this form.
    static const QRegularExpression form(QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$"));
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double v = text.toDouble(&ok);
    // A very long run of digits can still exceed a double's range, so the finite check stays.
    if (!ok || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

}  // namespace tq::cli
