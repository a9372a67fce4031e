// SPDX-License-Identifier: GPL-3.0-or-later
#include <tuple>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "form/device_commands.h"
#include "form/measurement_query.h"
#include "form/polling.h"
#include "form/response_handler.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "tests/faults/pty_station.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_port.h"
#include "tests/support/qt_printers.h"
#include "tests/support/settings_dir.h"

// Hostile texts in every field that a handler reads as a number, for every
// handler that reads it. Each text either fails the number test, reads as
// zero ("-0") or reads as infinite (too large for any range); each row says
// what the operator then sees for each of the three. In every case the text
// typed stays in its field (unless the handler replaces it by design), the
// readings already shown stay unless the handler makes new ones, and no
// other field changes beyond what the handler writes anyway.

namespace {

enum class Handler
{
    Query,           // "单次"
    Reply,           // the response handler, for a reply to a query sent before the text was typed
    PollStart,       // "循环"
    PollTick,        // a Timer2 tick
    SetCorrection0,  // "设置" for temperature
    SetCorrection1,  // "设置" for humidity
    ChangeAddress,   // "执行"
    SaveSettings,    // "保存设置" with COM3 chosen and no rate entry chosen
};

struct Outcome
{
    const char16_t* message = nullptr;  // the one message box, untitled unless title is given
    const char* frame = nullptr;        // the request sent: its six bytes before the CRC
    const char* temperature = nullptr;  // readings afterwards when the handler makes them
    const char* humidity = nullptr;
    const char* fieldAfter = nullptr;  // the field's text when the handler replaces it
    const char16_t* title = nullptr;
    const char* saved = nullptr;  // comm.set afterwards
};

struct FieldUse
{
    const char* name;
    Handler handler;
    Field field;
    Outcome notANumber;
    Outcome zero;
    Outcome infinite;
};

// Failures name the case.
void PrintTo(const FieldUse& c, std::ostream* os)
{
    *os << c.name;
}

enum class Kind
{
    NotANumber,
    Zero,
    Infinite,
};

struct HostileText
{
    const char* name;
    QString text;
    Kind kind;
};

// Failures name the case.
void PrintTo(const HostileText& c, std::ostream* os)
{
    *os << c.name;
}

const HostileText kTexts[] = {
    {"Empty", QString(), Kind::NotANumber},
    {"Blanks", QStringLiteral("   "), Kind::NotANumber},
    {"Overflow", QStringLiteral("1e999"), Kind::Infinite},
    {"MinusZero", QStringLiteral("-0"), Kind::Zero},
    {"NaN", QStringLiteral("nan"), Kind::NotANumber},
    {"FullWidthDigits", QStringLiteral("１２"), Kind::NotANumber},
    {"TenThousandDigits", QString(10000, QLatin1Char('9')), Kind::Infinite},
    {"TenThousandLetters", QString(10000, QLatin1Char('x')), Kind::NotANumber},
};

constexpr const char16_t* kBadStation = u"你输入的设备地址格式有误!";
constexpr const char16_t* kBadFunction = u"你输入的功能码格式有误!";
constexpr const char16_t* kBadLength = u"你输入的数据长度格式有误!";
constexpr const char16_t* kLengthRange = u"你输入的数据长度格式有误,正确的值应该为1-2!";
constexpr const char16_t* kBadStart = u"你输入的起始地址格式有误!";
constexpr const char16_t* kPeriodNotANumber =
    u"你输入的定时时长格式有误，应该为数字，值范围为100-60000!";
constexpr const char16_t* kPeriodRange = u"你输入的定时时长格式有误，应该为数字，值范围为50-60000!";
constexpr const char16_t* kBadValue = u"你输入的值有误!";
constexpr const char16_t* kBadAddress = u"请指定正确的设备地址，正确值范围为1-249!";

Outcome Says(const char16_t* message)
{
    return {.message = message};
}

Outcome Sends(const char* frame, const char* fieldAfter = nullptr)
{
    return {.frame = frame, .fieldAfter = fieldAfter};
}

Outcome Shows(const char* temperature, const char* humidity)
{
    return {.temperature = temperature, .humidity = humidity};
}

const Outcome kSavedAt4800 = {
    .message = u"串口设置保存成功", .title = u"系统提示", .saved = "3,4800\r\n"};

// Readings on display before each case: what must not be lost.
constexpr char kShownTemperature[] = "11.11";
constexpr char kShownHumidity[] = "22.22";

const FieldUse kUses[] = {
    {"QueryStation", Handler::Query, Field::txtStationID, Says(kBadStation), Sends("000300000002"),
     Sends("000300000002")},
    {"QueryFunction", Handler::Query, Field::txtFunID, Says(kBadFunction), Sends("010000000002"),
     Sends("010000000002")},
    {"QueryLength", Handler::Query, Field::txtDataLength, Says(kBadLength), Says(kLengthRange),
     Says(kLengthRange)},
    {"QueryStart", Handler::Query, Field::txtStartID, Says(kBadStart), Sends("010300000002"),
     Sends("010300000002")},
    {"ReplyStart", Handler::Reply, Field::txtStartID, Shows("25.00", "60.00"),
     Shows("25.00", "60.00"), Shows("25.00", "60.00")},
    {"ReplyTemperatureCorrection", Handler::Reply, Field::txtTAdj,
     Shows(kShownTemperature, "60.00"), Shows("25.00", "60.00"), Shows(kShownTemperature, "60.00")},
    {"ReplyHumidityCorrection", Handler::Reply, Field::txtHAdj, Shows("25.00", kShownHumidity),
     Shows("25.00", "60.00"), Shows("25.00", kShownHumidity)},
    {"PollPeriod", Handler::PollStart, Field::txtTimerSet, Says(kPeriodNotANumber),
     Says(kPeriodRange), Says(kPeriodRange)},
    {"TickLength", Handler::PollTick, Field::txtDataLength, Sends("010300000001", "1"),
     Says(kLengthRange), Says(kLengthRange)},
    {"TickCounter", Handler::PollTick, Field::lblCounter, Sends("010300000002", "1"),
     Sends("010300000002", "1"), Sends("010300000002", "1")},
    {"TemperatureCorrectionWrite", Handler::SetCorrection0, Field::txtsetValue0, Says(kBadValue),
     Sends("FA060A000000"), Says(kBadValue)},
    {"HumidityCorrectionWrite", Handler::SetCorrection1, Field::txtsetValue1, Says(kBadValue),
     Sends("FA060A020000"), Says(kBadValue)},
    {"CurrentAddress", Handler::ChangeAddress, Field::txtSetID0, Says(kBadAddress),
     Sends("00060B000001"), Says(kBadAddress)},
    {"NewAddress", Handler::ChangeAddress, Field::txtSetID1, Says(kBadAddress), Says(kBadAddress),
     Says(kBadAddress)},
    {"TypedRate", Handler::SaveSettings, Field::Combo2, kSavedAt4800, kSavedAt4800, kSavedAt4800},
};

// Fields a handler writes whatever the text; every other field must keep its text.
bool WrittenAnyway(Handler h, Field f)
{
    switch (h) {
        case Handler::Query:
        case Handler::SetCorrection0:
        case Handler::SetCorrection1:
        case Handler::ChangeAddress:
            return f == Field::txtCommand || f == Field::txtState;
        case Handler::Reply:
            return f == Field::txtState || f == Field::lblErrCounter || f == Field::txtValue0 ||
                   f == Field::txtValue1;
        case Handler::PollStart:
            return f == Field::lblCounter || f == Field::lblErrCounter;
        case Handler::PollTick:
            return f == Field::txtCommand || f == Field::txtState || f == Field::lblCounter;
        case Handler::SaveSettings:
            return f == Field::Combo1;
    }
    return false;
}

class HostileTexts : public ::testing::TestWithParam<std::tuple<FieldUse, HostileText>>
{
protected:
    void SetUp() override
    {
        WirePort(panel, port);
        port.SetPortOpen(true);
        OpenOnComm(port);
        panel.Var().CommOK = true;
        panel.Var().CommRate = 9600;
        panel.SetText(Field::txtStationID, QStringLiteral("1"));  // as start-up leaves it
        panel.SetText(Field::txtValue0, QString::fromLatin1(kShownTemperature));
        panel.SetText(Field::txtValue1, QString::fromLatin1(kShownHumidity));
    }

    void Run(Handler h)
    {
        switch (h) {
            case Handler::Query:
                comDoOnce_Click(panel, port);
                break;
            case Handler::Reply:
                port.Deliver(Reply(2500, 6000));
                break;
            case Handler::PollStart:
                cmdOneM_Click(panel);
                break;
            case Handler::PollTick:
                Timer2_Timer(panel, port);
                break;
            case Handler::SetCorrection0:
                cmdSet_Click(panel, port, 0);
                break;
            case Handler::SetCorrection1:
                cmdSet_Click(panel, port, 1);
                break;
            case Handler::ChangeAddress:
                cmdChangeID_Click(panel, port);
                break;
            case Handler::SaveSettings:
                cmdCom_Click(panel, port, dir.Path());
                break;
        }
    }

    MemoryPanel panel;
    MemoryPort port;
    SettingsDir dir;
};

TEST_P(HostileTexts, TellOrActAndLoseNothing)
{
    const auto& [use, hostile] = GetParam();
    const Outcome& expected = hostile.kind == Kind::NotANumber ? use.notANumber
                              : hostile.kind == Kind::Zero     ? use.zero
                                                               : use.infinite;
    if (use.handler == Handler::Reply) {
        comDoOnce_Click(panel, port);  // the query the reply answers, sent with sound fields
        ASSERT_EQ(port.sent.size(), 1u);
    }
    if (use.handler == Handler::SaveSettings) {
        dir.Put("7,2400\r\n");
        panel.SetListIndex(List::Combo1, 2);
    }
    panel.SetText(use.field, hostile.text);
    std::array<QString, kFieldCount> before;
    for (int i = 0; i < kFieldCount; ++i) {
        before[static_cast<std::size_t>(i)] = panel.Text(static_cast<Field>(i));
    }
    const std::size_t sentBefore = port.sent.size();

    Run(use.handler);

    if (expected.message) {
        const QString title = expected.title ? QString::fromUtf16(expected.title) : AppTitle();
        EXPECT_EQ(panel.messages,
                  (std::vector<ShownMessage>{{QString::fromUtf16(expected.message), title}}));
    } else {
        EXPECT_TRUE(panel.messages.empty());
    }
    if (expected.frame) {
        ASSERT_EQ(port.sent.size(), sentBefore + 1);
        EXPECT_EQ(port.sent.back(), WithCrc(expected.frame));
    } else {
        EXPECT_EQ(port.sent.size(), sentBefore);
    }
    EXPECT_EQ(panel.Text(Field::txtValue0),
              expected.temperature ? expected.temperature : kShownTemperature);
    EXPECT_EQ(panel.Text(Field::txtValue1), expected.humidity ? expected.humidity : kShownHumidity);
    EXPECT_EQ(panel.Text(use.field),
              expected.fieldAfter ? QString::fromLatin1(expected.fieldAfter) : hostile.text);
    if (expected.saved) {
        EXPECT_EQ(dir.Contents(), expected.saved);
    }
    EXPECT_FALSE(panel.TimerEnabled());
    for (int i = 0; i < kFieldCount; ++i) {
        const auto f = static_cast<Field>(i);
        if (f != use.field && !WrittenAnyway(use.handler, f)) {
            EXPECT_EQ(panel.Text(f), before[static_cast<std::size_t>(i)])
                << FieldName(f).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HostileTexts,
    ::testing::Combine(::testing::ValuesIn(kUses), ::testing::ValuesIn(kTexts)), [](const auto& p) {
        return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
    });

}  // namespace
