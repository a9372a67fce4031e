// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/response_handler.h"

#include <cmath>
#include <limits>

#include "form/numeric_text.h"
#include "form/panel.h"
#include "link/port.h"
#include "protocol/frame_codec.h"
#include "protocol/reply.h"

namespace tq::form {

namespace {

constexpr std::int32_t kCountLimit = std::numeric_limits<std::int32_t>::max();

void CountEvent(Panel& panel)
{
    WindowVariables& var = panel.Var();
    if (var.ErrCount < kCountLimit) {
        ++var.ErrCount;
    }
    panel.SetText(Field::lblErrCounter, QString::number(var.ErrCount));
}

// The reading field of the first register: from the start register as it
// reads now, not as it was sent. Start register 1 (and 0) is the temperature
// field; from 2 up, (start - 1) * 2 is past both fields and counts as 0 too;
// below 0 the index names no field, nor does the one after it.
int FirstReadingIndex(const Panel& panel)
{
    const std::optional<double> s = IntegerPart(panel.Text(Field::txtStartID));
    if (!s || *s >= 0) {
        return 0;
    }
    return -2;
}

void ShowRegister(Panel& panel, int index, std::uint16_t r)
{
    const FieldRef field = txtValue(index);
    switch (protocol::KindOf(r)) {
        case protocol::WordKind::Fault:
            CountEvent(panel);
            panel.SetText(field, QStringLiteral("0"));
            break;
        case protocol::WordKind::Positive: {
            // Temperature (even index) and humidity (odd) have their own display
            // correction; one that is not a number leaves the field as it is.
            const bool even = index % 2 == 0;
            const std::optional<double> correction =
                ReadReal(panel.Text(even ? Field::txtTAdj : Field::txtHAdj));
            const double value = correction ? protocol::ReadingOf(r, *correction) : NAN;
            if (std::isfinite(value)) {
                panel.SetText(field, TwoDecimals(value));
            }
            break;
        }
        case protocol::WordKind::Negative:
            panel.SetText(field, TwoDecimals(protocol::ReadingOf(r)));
            break;
    }
    panel.SetForeColor(field, kBlack);
}

void ShowReadings(Panel& panel, const QByteArray& data)
{
    // A measurement reply is used only when it is whole and its CRC is right:
    // a late, short or noisy reply must never turn into a plausible reading.
    int index = FirstReadingIndex(panel);
    for (const std::uint16_t word : protocol::RegisterWords(data, panel.Var().RecLen)) {
        ShowRegister(panel, index, word);
        index += 1;
    }
}

}  // namespace

QString TwoDecimals(double value)
{
    QString text = QString::number(value, 'f', 2);
    if (text == QLatin1String("-0.00")) {
        text = QStringLiteral("0.00");
    }
    return text;
}

void MSComm1_OnComm(Panel& panel, link::Port& port)
{
    CountEvent(panel);
    if (port.CommEvent() != link::ComEvent::Receive) {
        return;
    }
    const QByteArray data = port.Input();
    port.SetInBufferCount(0);
    panel.SetText(Field::txtState, protocol::ResponseDump(data));

    WindowVariables& var = panel.Var();
    if (var.RecMode == kRecModeQuery) {
        ShowReadings(panel, data);
    } else if (var.RecMode == kRecModeDeviceCommand && !data.isEmpty()) {
        const QString address = QString::number(static_cast<std::uint8_t>(data[0]));
        panel.SetText(txtSetID(0), address);
        panel.SetText(Field::txtStationID, address);
    }
    panel.ShowConnected();
}

}  // namespace tq::form
