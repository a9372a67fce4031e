// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator as a process on its pseudo-terminal, talked to byte by byte:
// its link, its ready line, its shutdown and the faults it puts on the line.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ostream>

#include <gtest/gtest.h>

#include "tests/e2e/raw_line.h"
#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"

namespace {

// The request every test writes, built by WithCrc from six bytes; kReply is what the simulator,
// started without a --baud option, is expected to send back for it, compared byte for byte.
const QByteArray kQuery = WithCrc("010300000002");
const QByteArray kReply = QByteArray::fromHex("01030409C41770B646");

// Each test gets its own temporary folder, so the COM1 link of one test never meets another's.
class SimulatorLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Only a path so far: nothing exists at it until a test starts the simulator or puts a
        // file there itself.
        link = dir.filePath(QStringLiteral("COM1"));
    }

    QTemporaryDir dir;
    QString link;
    SimulatorProcess sim;
};

TEST_F(SimulatorLine, ReadyLineNamesTheDeviceTheLinkPointsTo)
{
    ASSERT_TRUE(sim.Start(link)) << sim.Error().toStdString();
    // The ready line names a pseudo-terminal under /dev/pts/, and the COM1 link must resolve to
    // exactly that device.
    EXPECT_TRUE(sim.DevicePath().startsWith(QStringLiteral("/dev/pts/")));
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), sim.DevicePath());
}

TEST_F(SimulatorLine, AnswersThroughTheLink)
{
    ASSERT_TRUE(sim.Start(link)) << sim.Error().toStdString();
    // 9600 is the rate the simulator reads when no --baud is given, as the 19200 test below shows.
    RawLine line(link, 9600);
    ASSERT_TRUE(line.IsOpen());
    ASSERT_TRUE(line.Write(kQuery));
    // Read waits up to its default 5000 ms for exactly as many bytes as kReply holds.
    EXPECT_EQ(line.Read(kReply.size()), kReply);
}

TEST_F(SimulatorLine, TerminateRemovesTheLink)
{
    ASSERT_TRUE(sim.Start(link)) << sim.Error().toStdString();
    sim.Stop();
    // A normal stop gives exit code 0 and takes the link away with it.
    EXPECT_EQ(sim.ExitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST_F(SimulatorLine, ReplacesALinkLeftBehind)
{
    // A dangling link such as a killed simulator would leave: Start must put its own link in its
    // place rather than fail.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
    ASSERT_TRUE(sim.Start(link)) << sim.Error().toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), sim.DevicePath());
}

TEST_F(SimulatorLine, LeavesAnOrdinaryFileAlone)
{
    QFile file(link);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    // A regular file at the link path is not replaced: Start fails with exit code 1 and the file
    // still reads "keep".
    EXPECT_FALSE(sim.Start(link));
    EXPECT_EQ(sim.ExitCode(), 1);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep");
}

TEST_F(SimulatorLine, IgnoresARequestWithAWrongCrc)
{
    ASSERT_TRUE(sim.Start(link)) << sim.Error().toStdString();
    RawLine line(link, 9600);
    // Another request than the good one, so that a reply to it could not pass
    // for the good one's.
    QByteArray bad = WithCrc("010300000001");
    // Index 7 lies past the six bytes given, in what WithCrc appends, so flipping its lowest bit
    // keeps the frame's length and spoils only its check.
    bad[7] = static_cast<char>(bad[7] ^ 0x01);
    ASSERT_TRUE(line.Write(bad));
    // Waiting for this log line before writing the good request makes sure the bad frame has been
    // dealt with first.
    ASSERT_TRUE(sim.WaitForLog(QStringLiteral("ignored, CRC wrong")));
    ASSERT_TRUE(line.Write(kQuery));
    EXPECT_EQ(line.Read(kReply.size()), kReply) << "only the good request is answered";
    // Any reply to the bad request would still be waiting here.
    EXPECT_EQ(line.ReadAvailable(), QByteArray());
}

TEST_F(SimulatorLine, DoesNotUnderstandALineSetToAnotherSpeed)
{
    ASSERT_TRUE(sim.Start(link)) << sim.Error().toStdString();
    RawLine line(link, 19200);
    ASSERT_TRUE(line.Write(kQuery));
    ASSERT_TRUE(sim.WaitForLog(QStringLiteral("not understood (the line is set to 19200 baud)")));
    // The rate changes on the open line; the simulator keeps running and answers the next request
    // at 9600.
    ASSERT_TRUE(line.SetBaud(9600));
    ASSERT_TRUE(line.Write(kQuery));
    EXPECT_EQ(line.Read(kReply.size()), kReply);
}

TEST_F(SimulatorLine, PacedReplyArrivesWhole)
{
    // With --pace and a 30 ms --delay the reply must still arrive as the whole frame within Read's
    // wait.
    ASSERT_TRUE(sim.Start(
        link, {QStringLiteral("--pace"), QStringLiteral("--delay"), QStringLiteral("30")}))
        << sim.Error().toStdString();
    RawLine line(link, 9600);
    ASSERT_TRUE(line.Write(kQuery));
    EXPECT_EQ(line.Read(kReply.size()), kReply);
}

// One fault option and what the faulted request gets on the line instead of kReply.
struct FaultCase
{
    const char* name;
    const char* option;
    const char* faulted;  // what arrives instead of the reply, in hex
};

// The case by its name in test listings.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimulatorFault : public SimulatorLine, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(SimulatorFault, HitsEverySecondRequest)
{
    const FaultCase& c = GetParam();
    // With 2 after the option, only the second of the three requests is faulted, as the expected
    // column lays out.
    ASSERT_TRUE(sim.Start(link, {QString::fromLatin1(c.option), QStringLiteral("2")}))
        << sim.Error().toStdString();
    RawLine line(link, 9600);
    // The third request differs, so that anything left over from the second
    // could not pass for the third's reply.
    const QByteArray requests[3] = {kQuery, kQuery, WithCrc("010300000001")};
    const QByteArray expected[3] = {kReply, QByteArray::fromHex(c.faulted),
                                    QByteArray::fromHex("01030209C4BF87")};
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(line.Write(requests[n]));
        // Logged once the sensor has dealt with the request.
        ASSERT_TRUE(sim.WaitForLog(QStringLiteral("request"), n + 1));
        // Bounded at 2000 ms so the cases that expect fewer bytes do not sit through the default
        // 5000.
        EXPECT_EQ(line.Read(static_cast<int>(expected[n].size()), 2000), expected[n])
            << "request " << n + 1;
    }
    // Leftovers would mean a faulted reply carried more bytes than expected or a reply came twice.
    EXPECT_EQ(line.ReadAvailable(), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(Faults, SimulatorFault,
                         ::testing::Values(FaultCase{"NoReply", "--no-reply", ""},
                                           FaultCase{"ShortReply", "--short-reply", "01030409C417"},
                                           FaultCase{"BadCrc", "--bad-crc", "01030409C4177049B9"}),
                         [](const ::testing::TestParamInfo<FaultCase>& p) {
                             // The case's name becomes the suffix of its test name.
                             return std::string(p.param.name);
                         });

TEST_F(SimulatorLine, GarbageComesAheadOfTheReply)
{
    ASSERT_TRUE(sim.Start(link, {QStringLiteral("--garbage"), QStringLiteral("1")}))
        << sim.Error().toStdString();
    RawLine line(link, 9600);
    ASSERT_TRUE(line.Write(kQuery));
    // Three bytes more than the reply are asked for; their content is not checked, only that the
    // reply comes last.
    const QByteArray got = line.Read(kReply.size() + 3);
    EXPECT_EQ(got.size(), kReply.size() + 3);
    EXPECT_TRUE(got.endsWith(kReply));
}

TEST_F(SimulatorLine, GoesAwayAfterNRequests)
{
    // After answering two requests the simulator exits with code 0 and removes its link.
    ASSERT_TRUE(sim.Start(link, {QStringLiteral("--vanish-after"), QStringLiteral("2")}))
        << sim.Error().toStdString();
    RawLine line(link, 9600);
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(line.Write(kQuery));
        EXPECT_EQ(line.Read(kReply.size()), kReply);
    }
    ASSERT_TRUE(sim.WaitForExit());
    EXPECT_EQ(sim.ExitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

// A master polling a starved simulator has queued several requests by the
// time it reads them: the sensor still takes only its last one before going.
TEST_F(SimulatorLine, TakesNoRequestQueuedAfterItsLast)
{
    ASSERT_TRUE(sim.Start(link, {QStringLiteral("--vanish-after"), QStringLiteral("2")}))
        << sim.Error().toStdString();
    RawLine line(link, 9600);
    // Four requests in one write, so all of them are queued before the simulator reads any.
    ASSERT_TRUE(line.Write(kQuery + kQuery + kQuery + kQuery));
    ASSERT_TRUE(sim.WaitForExit());
    // Only two requests are logged: the two queued beyond the limit were never taken.
    EXPECT_EQ(sim.LogCount(QStringLiteral("request")), 2) << sim.Log().toStdString();
}

TEST_F(SimulatorLine, ComesBackOnANewLine)
{
    // --back-after 100 makes the simulator come back after going away, on a new pseudo-terminal.
    ASSERT_TRUE(sim.Start(link, {QStringLiteral("--vanish-after"), QStringLiteral("1"),
                                 QStringLiteral("--back-after"), QStringLiteral("100")}))
        << sim.Error().toStdString();
    {
        RawLine line(link, 9600);
        ASSERT_TRUE(line.Write(kQuery));
        EXPECT_EQ(line.Read(kReply.size()), kReply);
    }
    ASSERT_TRUE(sim.WaitForLog(QStringLiteral("going away")));
    // The new ready line comes with the link pointing at the new device, so a fresh RawLine opens
    // it.
    ASSERT_TRUE(sim.WaitForReadyLine());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), sim.DevicePath());
    RawLine line(link, 9600);
    ASSERT_TRUE(line.Write(kQuery));
    EXPECT_EQ(line.Read(kReply.size()), kReply);
}

}  // namespace
