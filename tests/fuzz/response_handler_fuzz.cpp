// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>
#include <limits>

#include <QRegularExpression>

#include "form/measurement_query.h"
#include "form/response_handler.h"
#include "protocol/crc.h"
#include "protocol/frame_codec.h"
#include "tests/fuzz/byte_reader.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/memory_port.h"

namespace {

// Both reading fields get this colour before any event, so a colour the handler writes shows up as
// a change.
constexpr Rgb kNotYetShown = 0x123456;  // a colour no reading field gets from the handler

// Every event except Receive. The handler must only count these.
constexpr std::array<ComEvent, 6> kOtherEvents = {ComEvent::Break,    ComEvent::Frame,
                                                  ComEvent::Overrun,  ComEvent::RxOver,
                                                  ComEvent::RxParity, ComEvent::DeviceLost};

// The fields step 6 may retype between events.
constexpr std::array<Field, 4> kEditableFields = {Field::txtStartID, Field::txtTAdj, Field::txtHAdj,
                                                  Field::txtDataLength};

// A copy of what the panel shows, taken before and after each event.
struct Shown
{
    std::array<QString, 2> value;
    std::array<Rgb, 2> colour;
    QString setId;
    QString stationId;
    QString state;
    Indicator indicator;

    explicit Shown(const MemoryPanel& panel)
        : value{panel.Text(Field::txtValue0), panel.Text(Field::txtValue1)},
          colour{panel.ForeColor(Field::txtValue0), panel.ForeColor(Field::txtValue1)},
          setId(panel.Text(Field::txtSetID0)),
          stationId(panel.Text(Field::txtStationID)),
          state(panel.Text(Field::txtState)),
          indicator(panel.CurrentIndicator())
    {
    }

    bool ReadingsAsBefore(const Shown& before) const
    {
        // A reading counts as unchanged only when both its text and its colour are.
        return value == before.value && colour == before.colour;
    }
};

bool IsReadingText(const QString& text)
{
    // "0" or a number with exactly two decimals. For example, "-3.50" passes and "3.5" fails.
    static const QRegularExpression twoDecimals(QStringLiteral("^-?[0-9]+\\.[0-9]{2}$"));
    return text == QLatin1String("0") || twoDecimals.match(text).hasMatch();
}

bool IsResponseDump(const QString& text)
{
    // Zero or more groups of a space and two uppercase hex digits. An empty text also matches.
    static const QRegularExpression dump(QStringLiteral("^( [0-9A-F]{2})*$"));
    return dump.match(text).hasMatch();
}

// A measurement reply is whole when RecLen bytes arrived and they end in
// their own CRC, which makes the CRC over all of them zero.
bool IsIntact(const QByteArray& data, int recLen)
{
    // RecLen must be at least 3, enough for one byte and its two CRC bytes. The CRC is taken over
    // just the first RecLen bytes.
    return recLen >= 3 && data.size() >= recLen &&
           Crc16Of(reinterpret_cast<const std::uint8_t*>(data.constData()),
                   static_cast<std::size_t>(recLen)) == 0;
}

// One port event through the response handler, and what must hold after it.
void HandleAndCheck(MemoryPanel& panel, MemoryPort& port)
{
    const Shown before(panel);
    // A copy, so the counts and modes from before the event stay available after the handler
    // changes the panel.
    const WindowVariables var = panel.Var();
    // The event is read before the handler runs.
    const bool received = port.CommEvent() == ComEvent::Receive;

    MSComm1_OnComm(panel, port);

    const Shown after(panel);
    const std::int32_t count = panel.Var().ErrCount;
    Require(panel.Text(Field::lblErrCounter) == QString::number(count),
            "lblErrCounter shows ErrCount");
    Require(count >= var.ErrCount, "ErrCount never goes down");
    // At the largest int32 the count may stay put. Otherwise it must rise.
    Require(var.ErrCount == std::numeric_limits<std::int32_t>::max() || count > var.ErrCount,
            "every event is counted");
    Require(panel.Var().RecMode == var.RecMode && panel.Var().RecLen == var.RecLen,
            "the handler leaves RecMode and RecLen as the request set them");
    // Each field may keep either earlier value, so swapped or repeated values pass.
    for (const QString& text : after.value) {
        Require(text == before.value[0] || text == before.value[1] || IsReadingText(text),
                "a reading field holds a reading");
    }

    if (!received) {
        Require(
            var.ErrCount == std::numeric_limits<std::int32_t>::max() || count == var.ErrCount + 1,
            "another event only counts");
        Require(after.ReadingsAsBefore(before) && after.state == before.state &&
                    after.indicator == before.indicator,
                "another event shows nothing");
        return;
    }

    Require(IsResponseDump(after.state), "txtState holds a response dump");
    // fromHex skips the spaces in the dump, giving back the received bytes.
    const QByteArray data = QByteArray::fromHex(after.state.toLatin1());
    Require(after.indicator == Indicator::Connected, "received data shows connected");
    // In query mode a reading may change only when the reply is intact.
    if (var.RecMode == kRecModeQuery) {
        Require(after.ReadingsAsBefore(before) || IsIntact(data, var.RecLen),
                "only a whole reply with a good CRC changes a reading");
    } else {
        Require(after.ReadingsAsBefore(before), "only a measurement reply changes a reading");
    }
    // For a device reply, the first received byte, shown in decimal, becomes both IDs.
    if (var.RecMode == kRecModeDeviceCommand && !data.isEmpty()) {
        const QString address = QString::number(static_cast<std::uint8_t>(data[0]));
        Require(after.setId == address && after.stationId == address,
                "a device reply's first byte is the shown address");
    } else {
        Require(after.setId == before.setId && after.stationId == before.stationId,
                "only a device reply changes the shown address");
    }
}

std::int16_t PickRecMode(ByteReader& in)
{
    // Three fixed modes and, for a quarter of the byte values, any int16.
    switch (in.Byte() % 4) {
        case 0:
            return kRecModeQuery;
        case 1:
            return kRecModeDeviceCommand;
        case 2:
            return 0;
        default:
            return in.Int16();
    }
}

// Mostly lengths a query can set and the ones around them, sometimes any.
std::int16_t PickRecLen(ByteReader& in)
{
    const std::uint8_t choice = in.Byte();
    // 224 of the 256 byte values give 0 to 13. The rest read any int16.
    return choice < 224 ? static_cast<std::int16_t>(choice % 14) : in.Int16();
}

}  // namespace

void FuzzResponseHandler(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    MemoryPanel panel;
    MemoryPort port;
    // The handler and its checks run inside each Deliver or DeliverEvent call.
    port.SetOnComm([&] { HandleAndCheck(panel, port); });

    WindowVariables& var = panel.Var();
    var.RecMode = PickRecMode(in);
    var.RecLen = PickRecLen(in);
    // A start near the int32 maximum reaches the top within a few events, so counting at the limit
    // is exercised.
    if (in.Byte() & 1) {
        var.ErrCount = std::numeric_limits<std::int32_t>::max() - 2;
    }
    panel.SetText(Field::txtStartID, in.FieldText());
    panel.SetText(Field::txtTAdj, in.FieldText());
    panel.SetText(Field::txtHAdj, in.FieldText());
    panel.SetForeColor(Field::txtValue0, kNotYetShown);
    panel.SetForeColor(Field::txtValue1, kNotYetShown);
    // The port is opened and its event hook is attached before the receive threshold is set to 0
    // to 11.
    port.SetPortOpen(true);
    OpenOnComm(port);
    port.SetRThreshold(in.Byte() % 12);

    while (!in.AtEnd()) {
        const std::uint8_t step = in.Byte();
        // The low three bits pick the action, and step / 8 is its parameter.
        switch (step % 8) {
            case 0:
            case 1:
            case 2:
            case 3:
                // Delivers 1 to 16 bytes. For example, step 40 gives action 0 and 5 + 1 = 6 bytes.
                port.Deliver(in.Bytes(step / 8 % 16 + 1));
                break;
            case 4:
                port.DeliverEvent(kOtherEvents[step / 8 % kOtherEvents.size()]);
                break;
            case 5:
                // Each step 5 toggles the port, losing the device or reopening it with its hook.
                if (port.PortOpen()) {
                    port.Vanish();
                } else {
                    port.SetPortOpen(true);
                    OpenOnComm(port);
                }
                break;
            case 6:
                panel.SetText(kEditableFields[step / 8 % kEditableFields.size()], in.FieldText());
                break;
            default:
                // Bit 3 chooses between sending a query and changing the mode and length, which a
                // later query may overwrite.
                if (step & 8) {
                    comDoOnce_Click(panel, port);
                } else {
                    var.RecMode = PickRecMode(in);
                    var.RecLen = PickRecLen(in);
                }
                break;
        }
    }
}
