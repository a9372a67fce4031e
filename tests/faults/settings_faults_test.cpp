// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QDir>

#include <gtest/gtest.h>

#include "form/startup.h"
#include "tests/faults/pty_station.h"
#include "tests/faults/unprivileged.h"
#include "tests/support/layer_names.h"
#include "tests/support/qt_printers.h"

// comm.set broken in the ways files get broken, read by start-up with the
// real serial port component; COM3 is a pseudo-terminal. Start-up either opens
// the port the file names or tells which port it could not open; it never
// changes the file, and the operator can always choose a port by hand.

namespace {

const QByteArray kRequest = QByteArray::fromHex("010300000002C40B");
// A start-up that failed has not set the station address to 1 yet.
const QByteArray kRequestToStation2 = QByteArray::fromHex("020300000002C438");

ShownMessage CannotOpen(int port)
{
    return {QStringLiteral("请检查串口端口,串口端口%1无法打开!").arg(port),
            QStringLiteral("VEXO系统出错提示")};
}

QByteArray AllByteValues()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        bytes.append(static_cast<char>(b));
    }
    return bytes;
}

struct BrokenFile
{
    const char* name;
    QByteArray content;
    bool directory;  // comm.set is a directory
    int baud;        // the line's rate after start-up; 0: start-up failed
};

// Failures name the case.
void PrintTo(const BrokenFile& c, std::ostream* os)
{
    *os << c.name;
}

const QByteArray kMiB(1 << 20, 'x');

const BrokenFile kBrokenFiles[] = {
    {"Empty", "", false, 0},
    {"OnlyBlankLines", " \r\n\r\n\t\r\n", false, 0},
    {"Binary", AllByteValues(), false, 0},
    {"NulInsideTheLine", QByteArray("3\0,9600\r\n", 9), false, 0},
    {"HugeNoise", kMiB, false, 0},
    {"HugeAfterAGoodLine", "3,19200\r\n" + kMiB, false, 19200},
    {"BlanksAndExtraLines", "  3 ,\t19200 \r\n\r\n5,4800\r\nnoise\r\n", false, 19200},
    {"ADirectory", "", true, 0},
};

class BrokenSettingsFile : public ::testing::TestWithParam<BrokenFile>
{
protected:
    PtyStation station;
};

TEST_P(BrokenSettingsFile, OpensWhatItNamesOrTellsAndNeverChangesIt)
{
    const BrokenFile& c = GetParam();
    ASSERT_TRUE(station.pty->IsOpen());
    if (c.directory) {
        ASSERT_TRUE(QDir(station.dir.Path()).mkdir(QStringLiteral("comm.set")));
        station.Start(std::nullopt);
    } else {
        station.Start(c.content);
    }
    MemoryPanel& panel = station.panel;

    const bool opened = c.baud != 0;
    EXPECT_EQ(station.port.PortOpen(), opened);
    EXPECT_EQ(panel.Var().CommOK, opened);
    if (opened) {
        EXPECT_TRUE(panel.messages.empty());
        EXPECT_EQ(station.pty->SlaveBaudRate(), c.baud);
    } else {
        EXPECT_EQ(panel.messages, std::vector<ShownMessage>{CannotOpen(0)});
    }
    // Start-up writes nothing.
    if (c.directory) {
        EXPECT_TRUE(QFileInfo(QDir(station.dir.Path()).filePath("comm.set")).isDir());
    } else {
        EXPECT_EQ(station.dir.Contents(), c.content);
    }
    EXPECT_EQ(station.dir.Entries(), (QStringList{"COM3", "comm.set"}));

    // The window stays usable: choosing COM3 by hand reaches the sensor.
    station.ChooseCom3();
    EXPECT_TRUE(station.port.PortOpen());
    EXPECT_TRUE(panel.Var().CommOK);
    EXPECT_EQ(station.Query(), opened ? kRequest : kRequestToStation2);
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenSettingsFile, ::testing::ValuesIn(kBrokenFiles),
                         [](const auto& p) { return std::string(p.param.name); });

// Saving where comm.set cannot be written (a program directory the operator
// may only read): the line runs at the new rate, the operator is told that
// saving failed, and the old file is kept whole with nothing written beside it.
TEST(SettingsFileFaults, SaveWhereTheFileCannotBeWrittenKeepsTheOldFile)
{
    PtyStation station;
    ASSERT_TRUE(station.pty->IsOpen());
    station.dir.Put("3,9600\r\n");
    const QByteArray dir = station.dir.Path().toLocal8Bit();
    const QByteArray file = QDir(station.dir.Path()).filePath("comm.set").toLocal8Bit();
    // A privileged user writes anywhere, so there the operator is played by
    // an unprivileged child that may use the line but not the directory.
    const bool asNobody = Privileged();
    if (asNobody) {
        ASSERT_EQ(::chmod(dir.constData(), 0755), 0);
        ASSERT_EQ(::chown(station.pty->SlavePath().toLocal8Bit().constData(), kNobody, kNobody), 0);
    } else {
        ASSERT_EQ(::chmod(file.constData(), 0444), 0);
        ASSERT_EQ(::chmod(dir.constData(), 0555), 0);
    }

    auto flow = [&station] {
        station.Start(std::nullopt);
        MemoryPanel& panel = station.panel;
        panel.SetListIndex(List::Combo1, 2);
        panel.SetListIndex(List::Combo2, 3);  // 19200
        panel.messages.clear();
        cmdCom_Click(panel, station.port, station.dir.Path());
        QByteArray report;
        QDataStream out(&report, QIODevice::WriteOnly);
        out << panel.messages << station.port.PortOpen() << station.pty->SlaveBaudRate()
            << station.Query();
        // The child ends without destructors: closed here, the port takes its
        // lock file away instead of leaving it to whoever gets this
        // pseudo-terminal's number next.
        station.port.SetPortOpen(false);
        return report;
    };
    const ChildReport child = asNobody ? RunAsNobody(flow) : ChildReport{true, flow()};
    ::chmod(dir.constData(), 0700);
    if (!child.couldDrop) {
        GTEST_SKIP() << "this system lets no process give up root for the user nobody, so "
                        "no user here is kept out of the program directory";
    }
    ASSERT_TRUE(child.bytes.has_value()) << "the unprivileged child did not report";
    const QByteArray& report = *child.bytes;

    std::vector<ShownMessage> messages;
    bool open = false;
    int baud = 0;
    QByteArray request;
    QDataStream in(report);
    in >> messages >> open >> baud >> request;
    EXPECT_EQ(messages,
              (std::vector<ShownMessage>{{QStringLiteral("串口设置保存失败!"),
                                          QStringLiteral("系统提示"), MsgIcon::Warning}}));
    EXPECT_TRUE(open);
    EXPECT_EQ(baud, 19200);
    EXPECT_EQ(request, kRequest);
    EXPECT_EQ(station.dir.Contents(), "3,9600\r\n");
    EXPECT_EQ(station.dir.Entries(), (QStringList{"COM3", "comm.set"}));
}

}  // namespace
