// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/startup.h"

#include <optional>

#include <ostream>

#include <gtest/gtest.h>

#include "tests/support/blocked_writes.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/memory_port.h"
#include "tests/support/qt_printers.h"
#include "tests/support/settings_dir.h"

namespace {

// A message under the application title with no icon.
ShownMessage Untitled(const char16_t* text)
{
    return {QString::fromUtf16(text), AppTitle(), MsgIcon::None};
}

// The port number is written into the text. When no number could be read, as with a missing file,
// it reads 0.
ShownMessage CannotOpen(int port)
{
    return {QStringLiteral("请检查串口端口,串口端口") + QString::number(port) +
                QStringLiteral("无法打开!"),
            QStringLiteral("VEXO系统出错提示"), MsgIcon::None};
}

const ShownMessage kSaved{QStringLiteral("串口设置保存成功"), QStringLiteral("系统提示"),
                          MsgIcon::None};
// The failed save differs from kSaved in its text and its warning icon.
const ShownMessage kSaveFailed{QStringLiteral("串口设置保存失败!"), QStringLiteral("系统提示"),
                               MsgIcon::Warning};

// Holds an in-memory panel and port and a settings folder, which has no comm.set until Put writes
// one.
class LinkFixture : public ::testing::Test
{
protected:
    MemoryPanel panel;
    MemoryPort port;
    SettingsDir dir;
};

// ---------------------------------------------------------------- start-up

struct StartupCase
{
    const char* name;
    std::optional<QByteArray> file;  // nullopt: no comm.set
    int commNum;
    int commRate;
    bool opened;  // the port was opened on commNum at commRate
    // Expected list indices, where -1 means no entry is selected.
    int combo1;
    int combo2;
    const char* station;  // txtStationID: set to 1 once the file has been read
    std::vector<ShownMessage> messages;
};

// The case by its name in test listings.
void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormLoad : public LinkFixture, public ::testing::WithParamInterface<StartupCase>
{
};

TEST_P(FormLoad, OpensThePortTheSettingsFileNames)
{
    const StartupCase& c = GetParam();
    if (c.file) {
        dir.Put(*c.file);
    }
    // Start-up reads comm.set from the folder, fills CommNum and CommRate, selects the list
    // entries and tries to open the port.
    Form_Load(panel, port, dir.Path());

    const WindowVariables& var = panel.Var();
    EXPECT_EQ(var.CommNum, c.commNum);
    EXPECT_EQ(var.CommRate, c.commRate);
    EXPECT_EQ(var.CommOK, c.opened);
    EXPECT_EQ(port.PortOpen(), c.opened);
    // opens counts only opens that succeed, so a refused or skipped open leaves it at 0.
    EXPECT_EQ(port.opens, c.opened ? 1 : 0);
    EXPECT_EQ(panel.ListIndex(List::Combo1), c.combo1);
    EXPECT_EQ(panel.ListIndex(List::Combo2), c.combo2);
    EXPECT_EQ(panel.messages, c.messages);
    // Start-up only reads the file.
    EXPECT_EQ(dir.Contents(), c.file.value_or(QByteArray()));
    EXPECT_EQ(dir.HasSettingsFile(), c.file.has_value());

    // "2" is shown when the file is missing, unreadable or holds a rate that does not fit, and "1"
    // otherwise.
    EXPECT_EQ(panel.Text(Field::txtStationID), c.station);
    // The port's line settings are only checked when start-up showed no error.
    if (c.messages.empty()) {
        EXPECT_EQ(port.CommPort(), c.commNum);
        // Settings take the form "<rate>,N,8,1". For example, "4,0" gives "9600,N,8,1".
        EXPECT_EQ(port.Settings(), QString::number(c.commRate) + ",N,8,1");
        EXPECT_EQ(port.RThreshold(), 1);
        EXPECT_EQ(port.InputMode(), ComInputMode::Binary);
        EXPECT_EQ(port.inputLen, 0);
        EXPECT_EQ(port.sThreshold, 0);
    }
}

// For example, "4,0" reads as port 4 at 9600, so Combo1 selects index 3 and Combo2 selects index 1
// (9600). A rate of 2400 has no list entry, so Combo2 stays at -1 but the port still opens. 38400
// is above 32767, so its rate reads as 0 and the file counts as unread. Port 20 lies past the last
// entry, index 15, so nothing is selected and the port stays closed with no message.
const StartupCase kStartupCases[] = {
    {"GoodFile", "3,9600\r\n", 3, 9600, true, 2, 1, "1", {}},
    {"RateZeroMeans9600", "4,0\r\n", 4, 9600, true, 3, 1, "1", {}},
    {"LastListEntry", "16,19200\r\n", 16, 19200, true, 15, 3, "1", {}},
    {"RateWithNoListEntry", "3,2400\r\n", 3, 2400, true, 2, -1, "1", {}},
    // The port component takes COM20 but the list has no entry for it.
    {"PortWithNoListEntry", "20,9600\r\n", 20, 9600, false, -1, 1, "1", {}},
    {"MissingFile", std::nullopt, 0, 0, false, -1, -1, "2", {CannotOpen(0)}},
    {"UnreadableFile", "COM3\r\n", 0, 0, false, -1, -1, "2", {CannotOpen(0)}},
    {"RateOver16Bits", "3,38400\r\n", 3, 0, false, -1, -1, "2", {CannotOpen(3)}},
    {"PortNumberRefused", "0,9600\r\n", 0, 9600, false, -1, -1, "1", {CannotOpen(0)}},
    {"PortNumberTooLarge", "300,9600\r\n", 300, 9600, false, -1, -1, "1", {CannotOpen(300)}},
    {"LineSettingsRefused", "3,-9600\r\n", 3, -9600, false, -1, -1, "1", {CannotOpen(3)}},
};

// Each case is named for its name field, so listings show "SettingsFiles/FormLoad.GoodFile/…".
INSTANTIATE_TEST_SUITE_P(SettingsFiles, FormLoad, ::testing::ValuesIn(kStartupCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(LinkFixture, AfterAFailedStartUpTheWindowStaysUsable)
{
    // There is no comm.set here, so start-up fails.
    Form_Load(panel, port, dir.Path());
    ASSERT_FALSE(panel.Var().CommOK);

    // Index 4 is COM5. Choosing it opens the port even though start-up failed.
    panel.SetListIndex(List::Combo1, 4);
    Combo1_Click(panel, port);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(port.CommPort(), 5);
    EXPECT_TRUE(panel.Var().CommOK);
}

// ---------------------------------------------------------------- port selection

TEST_F(LinkFixture, ChoosingAPortReopensItAtTheRateInUse)
{
    dir.Put("3,9600\r\n");
    Form_Load(panel, port, dir.Path());
    ASSERT_TRUE(port.PortOpen());

    // CommRate is set directly. A reopen uses CommRate, not the rate shown in Combo2.
    panel.Var().CommRate = 14400;
    panel.SetListIndex(List::Combo2, 3);  // shows 19200; only a save applies it
    panel.SetListIndex(List::Combo1, 1);
    Combo1_Click(panel, port);

    // The old port is closed once and a second open follows.
    EXPECT_EQ(port.closes, 1);
    EXPECT_EQ(port.opens, 2);
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(port.CommPort(), 2);
    EXPECT_EQ(port.Settings(), "14400,N,8,1");
    EXPECT_EQ(port.RThreshold(), 1);
    EXPECT_EQ(panel.Var().CommNum, 2);
    EXPECT_EQ(panel.Var().CommRate, 14400);
    EXPECT_TRUE(panel.Var().CommOK);
    EXPECT_TRUE(panel.messages.empty());
    EXPECT_EQ(dir.Contents(), "3,9600\r\n");  // choosing is not saving
}

TEST_F(LinkFixture, ChoosingNoPortClosesTheOldOneAndAsksForOne)
{
    dir.Put("3,9600\r\n");
    Form_Load(panel, port, dir.Path());
    // An index of -1 clears the choice. The port is closed, CommNum keeps 3 and the operator is
    // asked to pick a port.
    panel.SetListIndex(List::Combo1, -1);
    Combo1_Click(panel, port);

    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(panel.Var().CommNum, 3);
    EXPECT_EQ(panel.messages, std::vector{Untitled(u"请选择端口")});
}

TEST_F(LinkFixture, APortThatFailsToOpenLeavesItToTheNextQuery)
{
    // COM6 refuses to open. Index 5 selects it.
    port.unopenable = {6};
    panel.SetListIndex(List::Combo1, 5);
    Combo1_Click(panel, port);

    // Each step is best-effort; the measurement query later finds the port
    // closed and clears CommOK.
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(panel.Var().CommNum, 6);
    // CommOK is left as it was, and no message is shown.
    EXPECT_TRUE(panel.Var().CommOK);
    EXPECT_TRUE(panel.messages.empty());
}

// ---------------------------------------------------------------- save

struct SaveCase
{
    const char* name;
    int combo1;
    int combo2;
    const char* combo2Typed;  // edit text typed after choosing, nullptr for none
    bool blockWrites;
    QByteArray file;  // comm.set afterwards; it holds "7,2400\r\n" before
    int commRate;
    std::vector<ShownMessage> messages;
};

// The case by its name in test listings.
void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaveSettings : public LinkFixture, public ::testing::WithParamInterface<SaveCase>
{
};

TEST_P(SaveSettings, AppliesAndStoresTheChosenPortAndRate)
{
    const SaveCase& c = GetParam();
    const QByteArray old = "7,2400\r\n";
    // Every case starts from port 7 at 2400, with CommRate matching, so an unchanged file or rate
    // is easy to see.
    dir.Put(old);
    panel.Var().CommRate = 2400;
    panel.SetListIndex(List::Combo1, c.combo1);
    panel.SetListIndex(List::Combo2, c.combo2);
    if (c.combo2Typed) {
        // Typed text does not count as a choice. With no entry chosen, the save stores the first
        // entry, 4800, not the typed 38400.
        panel.SetText(Field::Combo2, QString::fromLatin1(c.combo2Typed));
    }
    {
        // The optional is destroyed at the closing brace, so writes are blocked only around the
        // click.
        std::optional<BlockedWrites> blocked;
        if (c.blockWrites) {
            blocked.emplace(dir.Path());
            ASSERT_TRUE(blocked->Active());
        }
        cmdCom_Click(panel, port, dir.Path());
    }

    EXPECT_EQ(dir.Contents(), c.file);
    // Only comm.set is left, so a failed or finished save leaves no other file behind.
    EXPECT_EQ(dir.Entries(), QStringList{QStringLiteral("comm.set")});
    EXPECT_EQ(panel.messages, c.messages);
    EXPECT_EQ(panel.Var().CommRate, c.commRate);
    // A port counts as chosen when Combo1 has an entry selected. Only then is the port opened and
    // CommOK set.
    const bool chosen = c.combo1 >= 0;
    EXPECT_EQ(port.PortOpen(), chosen);
    EXPECT_EQ(panel.Var().CommOK, chosen);
    if (chosen) {
        // The port number is the index plus one, so index 2 opens COM3.
        EXPECT_EQ(port.CommPort(), c.combo1 + 1);
        EXPECT_EQ(panel.Var().CommNum, c.combo1 + 1);
        EXPECT_EQ(port.Settings(), QString::number(c.commRate) + ",N,8,1");
        EXPECT_EQ(port.RThreshold(), 1);
    }
}

// NoPortChosen leaves both the rate and the file unchanged. UnwritableDirectory still applies
// 19200 to the port but keeps the old file.
const SaveCase kSaveCases[] = {
    {"PortAndRate", 2, 3, nullptr, false, "3,19200\r\n", 19200, {kSaved}},
    {"NoRateChosenStoresTheFirstEntry", 2, -1, "38400", false, "3,4800\r\n", 4800, {kSaved}},
    {"NoPortChosen", -1, 3, nullptr, false, "7,2400\r\n", 2400, {Untitled(u"请选择端口")}},
    {"UnwritableDirectory", 2, 3, nullptr, true, "7,2400\r\n", 19200, {kSaveFailed}},
};

INSTANTIATE_TEST_SUITE_P(Choices, SaveSettings, ::testing::ValuesIn(kSaveCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Start-up opens COM3, then the save closes it and opens COM5, giving two opens and one close.
// Combo2 index 0 stores 4800.
TEST_F(LinkFixture, SaveClosesTheOldPortFirst)
{
    dir.Put("3,9600\r\n");
    Form_Load(panel, port, dir.Path());
    panel.SetListIndex(List::Combo1, 4);
    panel.SetListIndex(List::Combo2, 0);
    cmdCom_Click(panel, port, dir.Path());

    EXPECT_EQ(port.closes, 1);
    EXPECT_EQ(port.opens, 2);
    EXPECT_EQ(port.CommPort(), 5);
    EXPECT_EQ(dir.Contents(), "5,4800\r\n");
}

}  // namespace
