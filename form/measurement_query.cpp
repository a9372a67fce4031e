// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/measurement_query.h"

#include <QCoreApplication>

#include "form/crc16.h"
#include "form/numeric_text.h"
#include "form/panel.h"
#include "link/port.h"
#include "protocol/requests.h"

namespace tq::form {

namespace {

struct FieldCheck
{
    Field field;
    const char* message;  // a source text of the context "Form"
};

// Checked in this order; the first field that is not a number is reported.
constexpr FieldCheck kChecks[] = {
    {Field::txtStationID, QT_TRANSLATE_NOOP("Form", "你输入的设备地址格式有误!")},
    {Field::txtFunID, QT_TRANSLATE_NOOP("Form", "你输入的功能码格式有误!")},
    {Field::txtDataLength, QT_TRANSLATE_NOOP("Form", "你输入的数据长度格式有误!")},
    {Field::txtStartID, QT_TRANSLATE_NOOP("Form", "你输入的起始地址格式有误!")},
};

}  // namespace

void comDoOnce_Click(Panel& panel, link::Port& port)
{
    WindowVariables& var = panel.Var();
    var.CmdStr.clear();

    for (const FieldCheck& check : kChecks) {
        if (!IsNumeric(panel.Text(check.field))) {
            panel.MsgBox(QCoreApplication::translate("Form", check.message));
            return;
        }
    }
    const std::optional<double> count = IntegerPart(panel.Text(Field::txtDataLength));
    if (!InRange(count, 1, 2)) {
        panel.MsgBox(
            QCoreApplication::translate("Form", "你输入的数据长度格式有误,正确的值应该为1-2!"));
        return;
    }
    panel.SetText(Field::txtState, QString());

    // From here on every step is best-effort: what fails is skipped.
    if (!port.PortOpen()) {
        panel.MsgBox(QCoreApplication::translate("Form", "打开串口出错，请确定串口是否已被占用"));
        panel.ShowNotConnected();
        var.CommOK = false;
        return;
    }
    panel.ShowBusy();

    // Drop whatever is left of an earlier reply, and take no receive event
    // while the frame is being built.
    port.SetInBufferCount(0);
    port.SetInputLen(0);
    port.SetInputMode(link::ComInputMode::Binary);
    port.SetRThreshold(0);

    // A value that does not fit a byte leaves its byte 0.
    const protocol::CommandBuffer cmd = protocol::MeasurementQuery(
        ToByte(IntegerPart(panel.Text(Field::txtStationID))).value_or(0),
        ToByte(Rounded(panel.Text(Field::txtFunID))).value_or(0),
        ToByte(IntegerPart(panel.Text(Field::txtStartID))).value_or(0), ToByte(count).value_or(0));
    KeepCrc(cmd, var);

    var.RecLen = static_cast<std::int16_t>(protocol::ReplyLength(cmd[5]));
    port.SetRThreshold(var.RecLen);
    var.RecMode = kRecModeQuery;

    port.Output(protocol::ToBytes(cmd));  // a failed write still shows its echo
    var.CmdStr = protocol::CommandEcho(cmd);
    panel.SetText(Field::txtCommand, var.CmdStr);
}

}  // namespace tq::form
