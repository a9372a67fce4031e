// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/startup.h"

#include <QCoreApplication>

#include "form/numeric_text.h"
#include "form/panel.h"
#include "link/port.h"
#include "link/settings_file.h"

namespace tq::form {

using link::Port;

namespace {

// Positions of the port list that are looked at; those past its last entry
// hold no text and never match.
constexpr int kPortListScan = 25;
// Baud-rate entries that start-up tries to match.
constexpr int kRateListScan = 4;

QString LineSettingsText(std::int16_t rate)
{
    return QString::number(rate) + QStringLiteral(",N,8,1");
}

void ReportStartupFailure(Panel& panel)
{
    panel.MsgBox(QCoreApplication::translate("Form", "请检查串口端口,串口端口%1无法打开!")
                     .arg(panel.Var().CommNum),
                 QCoreApplication::translate("Form", "VEXO系统出错提示"));
    panel.Var().CommOK = false;
}

// Steps shared by port selection and save: close the port, take the chosen
// list entry as the port number. False when no entry is chosen (the operator
// has been told).
bool TakeChosenPort(Panel& panel, Port& port)
{
    if (port.PortOpen()) {
        port.SetPortOpen(false);
    }
    const int index = panel.ListIndex(List::Combo1);
    if (index < 0) {
        panel.MsgBox(QCoreApplication::translate("Form", "请选择端口"));
        return false;
    }
    port.SetCommPort(index + 1);
    panel.Var().CommNum = static_cast<std::int16_t>(port.CommPort());
    return true;
}

// The rate of the chosen Combo2 entry; entry 0 when none is chosen. What is
// typed into the edit box is never used.
std::int16_t ChosenRate(const Panel& panel)
{
    const int index = panel.ListIndex(List::Combo2);
    const std::optional<double> rate =
        IntegerPart(panel.ListEntry(List::Combo2, index < 0 ? 0 : index));
    if (!InRange(rate, 1, 32767)) {
        return panel.Var().CommRate;
    }
    return static_cast<std::int16_t>(*rate);
}

}  // namespace

void Form_Load(Panel& panel, Port& port, const QString& programDir)
{
    WindowVariables& var = panel.Var();

    // What could be read is kept, so the message names the port read even when
    // the rate that follows it is unreadable.
    const link::CommSettingsRead read = link::ReadCommSettings(programDir);
    if (read.port) {
        var.CommNum = *read.port;
    }
    if (read.rate) {
        var.CommRate = *read.rate;
    }
    if (!read.ok()) {
        ReportStartupFailure(panel);
        return;
    }

    panel.SetText(Field::txtStationID, QStringLiteral("1"));

    if (!port.SetCommPort(var.CommNum)) {
        ReportStartupFailure(panel);
        return;
    }
    port.SetInputMode(link::ComInputMode::Binary);
    port.SetInputLen(0);
    port.SetInBufferCount(0);
    port.SetOutBufferCount(0);
    port.SetSThreshold(0);
    port.SetRThreshold(1);
    // Binary input is set again here, as the old form did; kept on purpose.
    port.SetInputMode(link::ComInputMode::Binary);

    if (var.CommRate == 0) {
        var.CommRate = 9600;
    }
    if (!port.SetSettings(LineSettingsText(var.CommRate))) {
        ReportStartupFailure(panel);
        return;
    }

    for (int k = 0; k < kRateListScan; ++k) {
        const std::optional<double> entry = ReadReal(panel.ListEntry(List::Combo2, k));
        if (entry && *entry == var.CommRate) {
            panel.SetListIndex(List::Combo2, k);
        }
    }

    const QString wanted = QStringLiteral("COM") + QString::number(var.CommNum);
    for (int i = 0; i < kPortListScan; ++i) {
        if (panel.ListEntry(List::Combo1, i) == wanted) {
            panel.SetListIndex(List::Combo1, i);
            Combo1_Click(panel, port);
            break;
        }
    }
}

void Combo1_Click(Panel& panel, Port& port)
{
    // Every step is best-effort: one that fails is skipped.
    if (!TakeChosenPort(panel, port)) {
        return;
    }
    WindowVariables& var = panel.Var();
    port.SetSettings(LineSettingsText(var.CommRate));
    if (port.PortOpen()) {
        return;
    }
    port.SetPortOpen(true);
    link::OpenOnComm(port);
    var.CommOK = true;
}

void cmdCom_Click(Panel& panel, Port& port, const QString& programDir)
{
    // Best-effort like port selection, except that a failed save is reported.
    if (!TakeChosenPort(panel, port)) {
        return;
    }
    WindowVariables& var = panel.Var();
    var.CommRate = ChosenRate(panel);
    port.SetSettings(LineSettingsText(var.CommRate));
    if (port.PortOpen()) {
        panel.MsgBox(QCoreApplication::translate("Form", "所选的串行端口已被其他设备所使用!"),
                     QCoreApplication::translate("Form", "系统信息"), MsgIcon::Warning);
        return;
    }
    port.SetPortOpen(true);
    link::OpenOnComm(port);
    var.CommOK = true;

    if (link::WriteCommSettings(programDir, var.CommNum, var.CommRate)) {
        panel.MsgBox(QCoreApplication::translate("Form", "串口设置保存成功"),
                     QCoreApplication::translate("Form", "系统提示"));
    } else {
        panel.MsgBox(QCoreApplication::translate("Form", "串口设置保存失败!"),
                     QCoreApplication::translate("Form", "系统提示"), MsgIcon::Warning);
    }
}

}  // namespace tq::form
