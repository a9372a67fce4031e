// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/device_commands.h"

#include <QCoreApplication>

#include "form/crc16.h"
#include "form/numeric_text.h"
#include "form/panel.h"
#include "link/port.h"
#include "protocol/requests.h"

namespace tq::form {

namespace {

// A device command's reply is handled once this many bytes are in.
constexpr int kReplyThreshold = 6;

// The sequence all device commands share: the frame is shown as its echo and
// goes out only on an open port.
void SendDeviceCommand(Panel& panel, link::Port& port, const protocol::CommandBuffer& cmd)
{
    WindowVariables& var = panel.Var();
    // MSComm1_OnComm reads this mode and takes the first byte of the reply as the device address
    // rather than as registers.
    var.RecMode = kRecModeDeviceCommand;
    var.CmdStr.clear();
    panel.SetText(Field::txtState, QString());

    // The buffer is emptied and the threshold held at 0 while the frame is prepared, so no
    // leftover bytes raise a receive event; the reply threshold is armed only afterwards.
    port.SetInBufferCount(0);
    port.SetInputLen(0);
    port.SetInputMode(link::ComInputMode::Binary);
    port.SetRThreshold(0);

    KeepCrc(cmd, var);
    var.CmdStr = protocol::CommandEcho(cmd);
    port.SetRThreshold(kReplyThreshold);
    panel.SetText(Field::txtCommand, var.CmdStr);

    // The echo is shown whether or not the port is open; only the indicator and the transmission
    // depend on it.
    if (port.PortOpen()) {
        panel.ShowConnected();
        port.Output(protocol::ToBytes(cmd));
    } else {
        panel.ShowNotConnected();
    }
}

}  // namespace

void cmdChangeID_Click(Panel& panel, link::Port& port)
{
    // IntegerPart floors the text, so "3.7" names address 3.
    const std::optional<double> current = IntegerPart(panel.Text(txtSetID(0)));
    const std::optional<double> wanted = IntegerPart(panel.Text(txtSetID(1)));
    // The wanted address must lie in the protocol's address range, but the current one only needs
    // to fit a byte, so both casts below keep their values.
    if (!InRange(wanted, protocol::kLowestAddress, protocol::kHighestAddress) ||
        !InRange(current, 0, 255)) {
        panel.MsgBox(
            QCoreApplication::translate("Form", "请指定正确的设备地址，正确值范围为1-249!"));
        return;
    }
    SendDeviceCommand(panel, port,
                      protocol::AddressChange(static_cast<std::uint8_t>(*current),
                                              static_cast<std::uint8_t>(*wanted)));
}

void cmdReadAdd_Click(Panel& panel, link::Port& port)
{
    SendDeviceCommand(panel, port, protocol::AddressRead());
}

void cmdSet_Click(Panel& panel, link::Port& port, int k)
{
    const FieldRef field = txtsetValue(k);
    // Any k other than 0 or 1 names no field, and the handler returns quietly.
    if (!field) {
        return;  // no such button
    }
    const std::optional<double> entry = ReadReal(panel.Text(field));
    // Text that is not a number and a value CorrectionWord cannot encode both give the same
    // message.
    const std::optional<std::uint16_t> w = entry ? protocol::CorrectionWord(*entry) : std::nullopt;
    if (!w) {
        panel.MsgBox(QCoreApplication::translate("Form", "你输入的值有误!"));
        return;
    }
    // Only k 0 or 1 reaches this cast, since other values returned at the field check.
    SendDeviceCommand(panel, port,
                      protocol::CorrectionWrite(static_cast<protocol::Correction>(k), *w));
}

}  // namespace tq::form
