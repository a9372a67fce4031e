// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port.h"

#include <QStringList>

namespace tq::link {

Port::~Port() = default;

void Port::SetOnComm(std::function<void()> handler)
{
    onComm_ = std::move(handler);
}

void Port::RaiseOnComm()
{
    if (onComm_) {
        onComm_();
    }
}

void Port::SetOnTraffic(std::function<void(const TrafficEvent&)> observer)
{
    onTraffic_ = std::move(observer);
}

void Port::RaiseTraffic(const TrafficEvent& event)
{
    if (onTraffic_) {
        onTraffic_(event);
    }
}

// With RThreshold 1, any buffered byte can raise a receive event.
void OpenOnComm(Port& port)
{
    port.SetRThreshold(1);
    port.SetInputMode(ComInputMode::Binary);
}

bool ParseLineSettings(const QString& text, LineSettings* out)
{
    // Exactly four fields are needed, so "9600,N,8" or a trailing comma fails.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) {
        return false;
    }
    bool ok = false;
    LineSettings s;
    s.rate = parts[0].trimmed().toInt(&ok);
    // Zero, negative or non-numeric rates such as "abc" are refused.
    if (!ok || s.rate <= 0) {
        return false;
    }
    const QString parity = parts[1].trimmed().toUpper();
    // Uppercased first, so "n" passes as 'N'; an empty field or "NE" fails the one-letter check.
    if (parity.size() != 1 || !QStringLiteral("NEOMS").contains(parity)) {
        return false;
    }
    s.parity = parity[0].toLatin1();
    s.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || s.dataBits < 5 || s.dataBits > 8) {
        return false;
    }
    // Stop bits are matched as exact text, so "1.0" or "2.0" are refused.
    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1")) {
        s.stopBits = 1;
    } else if (stop == QLatin1String("1.5")) {
        s.stopBits = 1.5;
    } else if (stop == QLatin1String("2")) {
        s.stopBits = 2;
    } else {
        return false;
    }
    // A null `out` only validates; on any failure `*out` is left as it was.
    if (out) {
        *out = s;
    }
    return true;
}

}  // namespace tq::link
