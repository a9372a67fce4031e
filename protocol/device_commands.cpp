#include "protocol/device_commands.h"

#include <cmath>

#include "link/port.h"
#include "protocol/frame_codec.h"
#include "ui/numeric_text.h"
#include "ui/panel.h"

namespace {

// Every sensor answers this address, whatever its own one is.
constexpr std::uint8_t kAnySensor = 0xFA;
constexpr std::uint8_t kWriteRegister = 0x06;
constexpr std::uint8_t kReadAddress = 0x25;
constexpr std::uint8_t kAddressRegisterHigh = 0x0B;
constexpr std::uint8_t kCorrectionRegisterHigh = 0x0A;
// A device command's reply is handled once this many bytes are in.
constexpr int kReplyThreshold = 6;

constexpr double kCorrectionLimit = 65535;

// The sequence all device commands share: bytes 0 ... 5 of the frame are
// given, the CRC is added, the echo shown, and the frame goes out only on an
// open port.
void SendDeviceCommand(Panel& panel, Port& port, CommandBuffer cmd)
{
    WindowVariables& var = panel.Var();
    var.RecMode = kRecModeDeviceCommand;
    var.CmdStr.clear();
    panel.SetText(Field::txtState, QString());

    port.SetInBufferCount(0);
    port.SetInputLen(0);
    port.SetInputMode(kComInputModeBinary);
    port.SetRThreshold(0);

    SealFrame(cmd, var);
    var.CmdStr = CommandEcho(cmd);
    port.SetRThreshold(kReplyThreshold);
    panel.SetText(Field::txtCommand, var.CmdStr);

    if (port.PortOpen()) {
        panel.ShowConnected();
        port.Output(ToBytes(cmd));
    } else {
        panel.ShowNotConnected();
    }
}

// The correction as the register word: read in single precision like the
// device's own arithmetic, negatives as their 65536 complement. nullopt when
// the entry is no number within -65535 ... 65535.
std::optional<std::uint16_t> CorrectionWord(const QString& text)
{
    const std::optional<double> entry = ReadReal(text);
    // Checked in double first: a huge entry must not be narrowed to float.
    if (!InRange(entry, -2 * kCorrectionLimit, 2 * kCorrectionLimit)) {
        return std::nullopt;
    }
    float v = static_cast<float>(*entry);
    if (v < -kCorrectionLimit || v > kCorrectionLimit) {
        return std::nullopt;
    }
    if (v < 0) {
        v = v + 65536.0f;
    }
    const double w = RoundHalfEven(v);
    // A tiny negative entry (-0.3) rounds up to 65536, which is 0 in the word.
    return static_cast<std::uint16_t>(w >= 65536 ? 0 : w);
}

}  // namespace

void cmdChangeID_Click(Panel& panel, Port& port)
{
    const std::optional<double> current = IntegerPart(panel.Text(txtSetID(0)));
    const std::optional<double> wanted = IntegerPart(panel.Text(txtSetID(1)));
    if (!InRange(wanted, 1, 249) || !InRange(current, 0, 255)) {
        panel.MsgBox(QStringLiteral("请指定正确的设备地址，正确值范围为1-249!"));
        return;
    }
    CommandBuffer cmd{};
    cmd[0] = static_cast<std::uint8_t>(*current);
    cmd[1] = kWriteRegister;
    cmd[2] = kAddressRegisterHigh;
    cmd[5] = static_cast<std::uint8_t>(*wanted);
    SendDeviceCommand(panel, port, cmd);
}

void cmdReadAdd_Click(Panel& panel, Port& port)
{
    SendDeviceCommand(panel, port, CommandBuffer{kAnySensor, kReadAddress, 0x02, 0x00, 0x00, 0x01});
}

void cmdSet_Click(Panel& panel, Port& port, int k)
{
    const FieldRef field = txtsetValue(k);
    if (!field) {
        return;  // no such button
    }
    const std::optional<std::uint16_t> w = CorrectionWord(panel.Text(field));
    if (!w) {
        panel.MsgBox(QStringLiteral("你输入的值有误!"));
        return;
    }
    CommandBuffer cmd{};
    cmd[0] = kAnySensor;
    cmd[1] = kWriteRegister;
    cmd[2] = kCorrectionRegisterHigh;
    cmd[3] = static_cast<std::uint8_t>(k * 2);
    cmd[4] = static_cast<std::uint8_t>(*w / 256);
    cmd[5] = static_cast<std::uint8_t>(*w % 256);
    SendDeviceCommand(panel, port, cmd);
}
