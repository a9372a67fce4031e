#include "protocol/response_handler.h"

#include <cmath>
#include <limits>

#include "link/port.h"
#include "protocol/frame_codec.h"
#include "ui/numeric_text.h"
#include "ui/panel.h"

namespace {

constexpr int kFaultValue = 0xFFFF;      // the sensor reports a fault
constexpr int kHighestPositive = 20000;  // above: a negative reading
constexpr std::int32_t kCountLimit = std::numeric_limits<std::int32_t>::max();

void CountEvent(Panel& panel)
{
    WindowVariables& var = panel.Var();
    if (var.ErrCount < kCountLimit) {
        ++var.ErrCount;
    }
    panel.SetText(Field::lblErrCounter, QString::number(var.ErrCount));
}

// A measurement reply is used only when it is whole and its CRC is right:
// a late, short or noisy reply must never turn into a plausible reading.
bool IsIntactReply(const QByteArray& data, int recLen)
{
    if (recLen < 3 || data.size() < recLen) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::uint16_t crc = Crc16Of(bytes, static_cast<std::size_t>(recLen - 2));
    return bytes[recLen - 2] == (crc & 0xFF) && bytes[recLen - 1] == (crc >> 8);
}

// The reading field of the first register: from the start register as it
// reads now, not as it was sent.
double FirstReadingIndex(const Panel& panel)
{
    const std::optional<double> s = IntegerPart(panel.Text(Field::txtStartID));
    if (!s || *s == 0) {
        return 0;
    }
    const double index = (*s - 1) * 2;
    return index > 1 ? 0 : index;
}

void ShowRegister(Panel& panel, double index, int r)
{
    const FieldRef field = txtValue(index);
    if (r == kFaultValue) {
        CountEvent(panel);
        panel.SetText(field, QStringLiteral("0"));
    } else if (r <= kHighestPositive) {
        // Temperature (even index) and humidity (odd) have their own display
        // correction; one that is not a number leaves the field as it is.
        const bool even = std::fmod(index, 2.0) == 0;
        const std::optional<double> correction =
            ReadReal(panel.Text(even ? Field::txtTAdj : Field::txtHAdj));
        const double value = correction ? *correction + r / 100.0 : NAN;
        if (std::isfinite(value)) {
            panel.SetText(field, TwoDecimals(value));
        }
    } else {
        panel.SetText(field, TwoDecimals((r - 65536) / 100.0));
    }
    panel.SetForeColor(field, kBlack);
}

void ShowReadings(Panel& panel, const QByteArray& data)
{
    const int recLen = panel.Var().RecLen;
    if (!IsIntactReply(data, recLen)) {
        return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    double index = FirstReadingIndex(panel);
    for (int i = 3; i <= recLen - 3; i += 2) {
        ShowRegister(panel, index, bytes[i] * 256 + bytes[i + 1]);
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

void MSComm1_OnComm(Panel& panel, Port& port)
{
    CountEvent(panel);
    if (port.CommEvent() != kComEvReceive) {
        return;
    }
    const QByteArray data = port.Input();
    port.SetInBufferCount(0);
    panel.SetText(Field::txtState, ResponseDump(data));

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
