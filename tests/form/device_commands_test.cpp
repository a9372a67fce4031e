// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/device_commands.h"

#include <functional>

#include "tests/support/layer_names.h"
#include "tests/support/memory_station.h"
#include "tests/support/qt_printers.h"

namespace {

const QString kBadAddress = QStringLiteral("请指定正确的设备地址，正确值范围为1-249!");
const QString kBadValue = QStringLiteral("你输入的值有误!");

using Command = std::function<void(Panel&, Port&)>;

// Every case calls a command through the same (Panel&, Port&) shape; cmdSet_Click takes its entry
// as a third argument, 0 for temperature and 1 for humidity.
const Command kChangeID = cmdChangeID_Click;
const Command kReadAdd = cmdReadAdd_Click;
const Command kSetTemperature = [](Panel& panel, Port& port) { cmdSet_Click(panel, port, 0); };
const Command kSetHumidity = [](Panel& panel, Port& port) { cmdSet_Click(panel, port, 1); };

struct CommandCase
{
    const char* name;
    // Held by pointer so each case stays a constant aggregate naming one of the shared command
    // objects.
    const Command* command;
    Field field;  // the entry the case types
    const char* text;
    // Sent frames include the two CRC bytes, so a case also fixes the checksum.
    const char* frame;       // sent, as hex; nullptr when refused
    const QString* message;  // the refusal
};

void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << '"' << c.name << "\" with \"" << c.text << '"';
}

class DeviceCommand : public MemoryStation, public ::testing::WithParamInterface<CommandCase>
{
protected:
    // The fixture starts as if a measurement had run, so a refused entry can be shown to leave
    // RecMode, the state and the echo untouched.
    DeviceCommand()
    {
        // What an earlier measurement query left behind.
        var.RecMode = kRecModeQuery;
        panel.SetText(Field::txtState, QStringLiteral(" 01 03 04"));
        panel.SetText(Field::txtCommand, QStringLiteral("01 03 00 00 00 02 C4 0B "));
    }
};

TEST_P(DeviceCommand, SendsItsFrameOrRefusesTheEntry)
{
    const CommandCase& c = GetParam();
    panel.SetText(c.field, QString::fromUtf8(c.text));

    (*c.command)(panel, port);

    // A refusal shows exactly one untitled message with the application title and changes nothing
    // else.
    if (!c.frame) {
        const std::vector<ShownMessage> untitled = {{*c.message, AppTitle()}};
        EXPECT_EQ(panel.messages, untitled);
        EXPECT_TRUE(port.sent.empty());
        EXPECT_EQ(var.RecMode, kRecModeQuery);  // nothing else changed
        EXPECT_EQ(panel.Text(Field::txtState), " 01 03 04");
        EXPECT_EQ(panel.Text(Field::txtCommand), "01 03 00 00 00 02 C4 0B ");
        return;
    }
    const QByteArray frame = QByteArray::fromHex(c.frame);
    EXPECT_TRUE(panel.messages.empty());
    ASSERT_EQ(port.sent.size(), 1u);
    // Compared as spaced uppercase hex so a failure prints readable frames.
    EXPECT_EQ(port.sent[0].toHex(' ').toUpper(), frame.toHex(' ').toUpper());
    // The echo is the frame as spaced uppercase hex with a trailing space, and CmdStr keeps the
    // same text.
    EXPECT_EQ(panel.Text(Field::txtCommand), QString::fromLatin1(frame.toHex(' ').toUpper() + ' '));
    EXPECT_EQ(var.CmdStr, panel.Text(Field::txtCommand));
    EXPECT_EQ(var.HiByte, static_cast<std::uint8_t>(frame[6]));
    EXPECT_EQ(var.LoByte, static_cast<std::uint8_t>(frame[7]));
    EXPECT_EQ(panel.Text(Field::txtState), "");
    EXPECT_EQ(var.RecMode, kRecModeDeviceCommand);
    // Six bytes is the length of a device-command reply, such as the six-byte address reply in the
    // flow test below.
    EXPECT_EQ(port.RThreshold(), 6);
    EXPECT_EQ(port.InputMode(), ComInputMode::Binary);
    EXPECT_EQ(port.inputLen, 0);
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::Connected);
}

// With the initial panel the address change goes from 1 to 1; each case
// changes one entry.
const CommandCase kAddressChanges[] = {
    {"OneToTwo", &kChangeID, Field::txtSetID1, "2", "01060B0000020A2F", nullptr},
    {"LowestNew", &kChangeID, Field::txtSetID1, "1", "01060B0000014A2E", nullptr},
    {"HighestNew", &kChangeID, Field::txtSetID1, "249", "01060B0000F94BAC", nullptr},
    {"NewFractionTruncated", &kChangeID, Field::txtSetID1, "1.7", "01060B0000014A2E", nullptr},
    {"NewZero", &kChangeID, Field::txtSetID1, "0", nullptr, &kBadAddress},
    {"NewTheCommonAddress", &kChangeID, Field::txtSetID1, "250", nullptr, &kBadAddress},
    {"NewFractionBelowOne", &kChangeID, Field::txtSetID1, "0.9", nullptr, &kBadAddress},
    {"NewNotANumber", &kChangeID, Field::txtSetID1, "two", nullptr, &kBadAddress},
    {"NewEmpty", &kChangeID, Field::txtSetID1, "", nullptr, &kBadAddress},
    {"CurrentNotANumber", &kChangeID, Field::txtSetID0, "one", nullptr, &kBadAddress},
    {"CurrentBeyondAByte", &kChangeID, Field::txtSetID0, "256", nullptr, &kBadAddress},
    {"CurrentNegative", &kChangeID, Field::txtSetID0, "-1", nullptr, &kBadAddress},
    {"CurrentHuge", &kChangeID, Field::txtSetID0, "1e999", nullptr, &kBadAddress},
};

// The address read ignores every field.
const CommandCase kAddressReads[] = {
    {"ReadAddress", &kReadAdd, Field::txtSetID0, "7", "FA250200000199FE", nullptr},
    {"ReadAddressWhateverTheStation", &kReadAdd, Field::txtStationID, "x", "FA250200000199FE",
     nullptr},
};

// A negative entry is sent as entry plus 65536 and then rounded half to even: -80 gives 65456
// (FFB0), -0.6 gives 65535.4 and so FFFF; temperature goes to register 0A00 and humidity to 0A02.
const CommandCase kCorrections[] = {
    {"TemperatureInitial", &kSetTemperature, Field::txtsetValue0, "-80", "FA060A00FFB0DFDD",
     nullptr},
    {"HumidityInitial", &kSetHumidity, Field::txtsetValue1, "200", "FA060A0200C83FCF", nullptr},
    {"LowestIsOne", &kSetTemperature, Field::txtsetValue0, "-65535", "FA060A0000015E59", nullptr},
    {"Highest", &kSetTemperature, Field::txtsetValue0, "65535", "FA060A00FFFF9E29", nullptr},
    {"SmallNegativeRoundsDown", &kSetHumidity, Field::txtsetValue1, "-0.6", "FA060A02FFFF3FE9",
     nullptr},
    // 65535.7 rounds to 65536, which is 0 in the word.
    {"TinyNegativeWrapsToZero", &kSetHumidity, Field::txtsetValue1, "-0.3", "FA060A0200003E59",
     nullptr},
    {"HalfRoundsToEven", &kSetTemperature, Field::txtsetValue0, "1.5", "FA060A0000021E58", nullptr},
    {"HalfRoundsToEvenZero", &kSetTemperature, Field::txtsetValue0, "0.5", "FA060A0000009F99",
     nullptr},
    {"JustAboveHighest", &kSetTemperature, Field::txtsetValue0, "65536", nullptr, &kBadValue},
    {"JustBelowLowest", &kSetTemperature, Field::txtsetValue0, "-65535.4", nullptr, &kBadValue},
    {"NotANumber", &kSetHumidity, Field::txtsetValue1, "abc", nullptr, &kBadValue},
    {"Empty", &kSetHumidity, Field::txtsetValue1, "", nullptr, &kBadValue},
    {"TooLargeForADouble", &kSetTemperature, Field::txtsetValue0, "1e999", nullptr, &kBadValue},
    {"TooSmallForADouble", &kSetTemperature, Field::txtsetValue0, "-1e999", nullptr, &kBadValue},
    {"TooLargeForAFloat", &kSetTemperature, Field::txtsetValue0, "1e300", nullptr, &kBadValue},
};

// Parameter names come from the cases, so a failure names the case and not its index.
std::string CaseName(const ::testing::TestParamInfo<CommandCase>& p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(AddressChanges, DeviceCommand, ::testing::ValuesIn(kAddressChanges),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(AddressReads, DeviceCommand, ::testing::ValuesIn(kAddressReads), CaseName);
INSTANTIATE_TEST_SUITE_P(Corrections, DeviceCommand, ::testing::ValuesIn(kCorrections), CaseName);

class DeviceCommandOnClosedPort : public MemoryStation,
                                  public ::testing::WithParamInterface<const Command*>
{
};

TEST_P(DeviceCommandOnClosedPort, ShowsTheEchoAndSendsNothing)
{
    // The port is closed while CommOK and the indicator still say connected, to show the command
    // itself notices the closed port.
    port.SetPortOpen(false);
    var.CommOK = true;
    panel.ShowConnected();

    (*GetParam())(panel, port);

    EXPECT_TRUE(port.sent.empty());
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_EQ(panel.CurrentIndicator(), Indicator::NotConnected);
    // Twenty-four characters is eight bytes of two hex digits and a space each, so the whole frame
    // is still echoed though nothing went out.
    EXPECT_EQ(panel.Text(Field::txtCommand).size(), 24);
    EXPECT_EQ(var.RecMode, kRecModeDeviceCommand);
    EXPECT_EQ(port.RThreshold(), 6);
    EXPECT_TRUE(var.CommOK);  // left to the next measurement query
}

INSTANTIATE_TEST_SUITE_P(Commands, DeviceCommandOnClosedPort,
                         ::testing::Values(&kChangeID, &kReadAdd, &kSetTemperature, &kSetHumidity));

class DeviceCommandFlow : public MemoryStation
{
};

// Four bytes are below the threshold of six, so no reply is handled and the address field keeps
// its initial 1; the last two bytes complete it and 0x2A shows as 42 in both address fields.
TEST_F(DeviceCommandFlow, TheReplyToAnAddressReadShowsTheSensorsAddress)
{
    cmdReadAdd_Click(panel, port);
    Receive("2A 25 02 00");  // not yet a whole reply
    EXPECT_EQ(panel.Text(txtSetID(0)), "1");
    Receive("00 01");
    EXPECT_EQ(panel.Text(txtSetID(0)), "42");
    EXPECT_EQ(panel.Text(Field::txtStationID), "42");
    EXPECT_EQ(panel.Text(Field::txtState), " 2A 25 02 00 00 01");
}

TEST_F(DeviceCommandFlow, ACommandDropsWhatIsLeftOfAnEarlierReply)
{
    // With the threshold at 0 the two stale bytes stay in the input buffer, so only the command's
    // own flush can remove them.
    port.SetRThreshold(0);
    Receive("01 03");  // a stale, unanswered tail
    cmdReadAdd_Click(panel, port);
    Receive("2A 25 02 00 00 01");
    // The state shows only the new reply; the stale 01 03 would otherwise precede it.
    EXPECT_EQ(panel.Text(Field::txtState), " 2A 25 02 00 00 01");
}

TEST_F(DeviceCommandFlow, ThereIsNoThirdCorrection)
{
    // Indexes 2 and -1 are outside the two corrections, so neither call sends, shows or changes
    // anything.
    cmdSet_Click(panel, port, 2);
    cmdSet_Click(panel, port, -1);
    EXPECT_TRUE(port.sent.empty());
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_EQ(var.RecMode, 0);
}

}  // namespace
