// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "link/reading_csv.h"
#include "link/traffic_history.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_port.h"
#include "tests/support/wire_frames.h"

// The readings as CSV lines, and the file they are appended to.

namespace {

Reading Make(std::uint16_t rawT, std::uint16_t rawH, double t, double h, bool faultT = false,
             bool faultH = false)
{
    Reading r;
    r.address = 1;
    r.rawTemperature = rawT;
    r.rawHumidity = rawH;
    r.temperature = t;
    r.humidity = h;
    r.temperatureFault = faultT;
    r.humidityFault = faultH;
    return r;
}

QDateTime At(int offsetSeconds)
{
    return QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9, 42), QTimeZone(offsetSeconds));
}

struct LineCase
{
    const char* name;
    Reading reading;
    QDateTime when;
    const char* line;
};

class CsvLine : public testing::TestWithParam<LineCase>
{
};

TEST_P(CsvLine, IsExactly)
{
    EXPECT_EQ(ReadingCsvLine(GetParam().reading, GetParam().when).toStdString(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    ReadingCsv, CsvLine,
    testing::Values(LineCase{"Positive", Make(2500, 6000, 25.0, 60.0), At(8 * 3600),
                             "2026-03-01T14:05:09.042+08:00,1,25.00,60.00,2500,6000,ok"},
                    LineCase{"NegativeAtUtc", Make(65336, 5, -2.0, 0.05), At(0),
                             "2026-03-01T14:05:09.042+00:00,1,-2.00,0.05,65336,5,ok"},
                    LineCase{"OffsetBehindUtcWithMinutes", Make(1234, 4321, 12.34, 43.21),
                             At(-(3 * 3600 + 1800)),
                             "2026-03-01T14:05:09.042-03:30,1,12.34,43.21,1234,4321,ok"},
                    LineCase{"TemperatureFault", Make(65535, 6000, 0, 60.0, true, false), At(3600),
                             "2026-03-01T14:05:09.042+01:00,1,,60.00,65535,6000,sensor fault"},
                    LineCase{"HumidityFault", Make(2500, 65535, 25.0, 0, false, true), At(3600),
                             "2026-03-01T14:05:09.042+01:00,1,25.00,,2500,65535,sensor fault"}),
    [](const auto& p) { return std::string(p.param.name); });

// Whatever the machine's zone, the text read back is the same moment.
TEST(ReadingCsv, LocalTimeReadsBackAsTheSameMoment)
{
    for (const qint64 ms : {qint64(1234567890123), qint64(1800000000000), qint64(1751234567891)}) {
        const auto wall = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
        const QString text = IsoTime(LocalTime(wall));
        EXPECT_EQ(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), ms)
            << text.toStdString();
    }
}

QByteArray Contents(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

QByteArray Line(const Reading& r, std::chrono::system_clock::time_point wall)
{
    return (ReadingCsvLine(r, LocalTime(wall)) + QLatin1Char('\n')).toUtf8();
}

const auto kWall = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
const QByteArray kHeader = "time,address,temperature,humidity,raw_temperature,raw_humidity,state\n";

TEST(ReadingCsvFile, WritesTheHeaderOnlyIntoANewFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    const Reading a = Make(2500, 6000, 25.0, 60.0);
    const Reading b = Make(65535, 6000, 0, 60.0, true);
    {
        ReadingCsvFile file;
        ASSERT_TRUE(file.Open(path)) << file.Error().toStdString();
        EXPECT_TRUE(file.Append(a, kWall));
        EXPECT_EQ(file.LinesWritten(), 1u);
    }
    ReadingCsvFile again;
    ASSERT_TRUE(again.Open(path));
    EXPECT_TRUE(again.Append(b, kWall + std::chrono::milliseconds(50)));
    EXPECT_EQ(again.LinesWritten(), 1u);
    EXPECT_EQ(Contents(path),
              kHeader + Line(a, kWall) + Line(b, kWall + std::chrono::milliseconds(50)));
}

// Resuming a recording: what the file held before, and what it holds after
// one more reading.
struct PriorCase
{
    const char* name;
    QByteArray before;
    QByteArray between;  // what goes before the new line
};

class ResumedFile : public testing::TestWithParam<PriorCase>
{
};

TEST_P(ResumedFile, KeepsItsLinesApart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(GetParam().before), GetParam().before.size());
    }
    const Reading r = Make(2500, 6000, 25.0, 60.0);
    ReadingCsvFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error().toStdString();
    ASSERT_TRUE(file.Append(r, kWall));
    EXPECT_EQ(Contents(path), GetParam().before + GetParam().between + Line(r, kWall));
}

INSTANTIATE_TEST_SUITE_P(
    ReadingCsvFile, ResumedFile,
    testing::Values(
        PriorCase{"Empty", "", kHeader},
        PriorCase{"WholeLines",
                  kHeader + "2026-12-16T23:53:51.366+00:00,1,25.00,60.00,2500,6000,ok\n", ""},
        // A crash cut the last line: it stays as it is, ended.
        PriorCase{"LastLineCut", kHeader + "2026-12-16T23:53:51.366+00:00,1,25.0", "\n"},
        PriorCase{"HeaderCut", "time,address,temp", "\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReadingCsvFile, AFullDiskStopsItWithAMessage)
{
    ReadingCsvFile file;
    EXPECT_FALSE(file.Open(QStringLiteral("/dev/full")));
    EXPECT_FALSE(file.Recording());
    EXPECT_FALSE(file.Error().isEmpty());
    EXPECT_FALSE(file.Append(Make(1, 2, 0.01, 0.02), kWall));
}

// The file may grow by the header and one line only: the second line fails
// as on a full disk, and what was written stays.
TEST(ReadingCsvFile, AFailedWriteStopsItAndKeepsTheLinesBefore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    const Reading r = Make(2500, 6000, 25.0, 60.0);
    const QByteArray first = Line(r, kWall);

    struct rlimit saved
    {
    };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = static_cast<rlim_t>(kHeader.size() + first.size() + 10);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    ReadingCsvFile file;
    const bool opened = file.Open(path);
    const bool firstOk = file.Append(r, kWall);
    const bool secondOk = file.Append(r, kWall);
    const bool thirdOk = file.Append(r, kWall);

    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_TRUE(opened);
    EXPECT_TRUE(firstOk);
    EXPECT_FALSE(secondOk);
    EXPECT_FALSE(thirdOk);
    EXPECT_FALSE(file.Recording());
    EXPECT_FALSE(file.Error().isEmpty());
    EXPECT_EQ(file.LinesWritten(), 1u);
    // The part of the second line that fitted is cut off again.
    EXPECT_EQ(Contents(path), kHeader + first);
}

TEST(ReadingCsvFile, AVanishedFileStopsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    ReadingCsvFile file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(file.Append(Make(2500, 6000, 25.0, 60.0), kWall));
    EXPECT_FALSE(file.Recording());
    EXPECT_FALSE(file.Error().isEmpty());
}

// On its writer thread, a recording does not hold up its caller: into a FIFO
// nobody reads yet (a disk that does not take the lines), far more lines than
// the pipe holds are handed over without blocking, on another thread than the
// caller's; once read, the FIFO gets them all in order, the last ones by the
// time Close returns. Written on the caller's thread, Append would block on
// the full pipe for good.
TEST(ReadingCsvRecorder, WritesOnAThreadOfItsOwnWithoutHoldingUpTheCaller)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);  // the smallest: a page
    const long pipeBytes = ::fcntl(reader, F_GETPIPE_SZ);

    ReadingCsvRecorder recorder;
    recorder.WriteOnOwnThread({});
    EXPECT_NE(recorder.WriterThread(), std::thread::id());
    EXPECT_NE(recorder.WriterThread(), std::this_thread::get_id());
    ASSERT_TRUE(recorder.Open(path));
    QByteArray expected = kHeader;
    int lines = 0;
    while (expected.size() < 4 * pipeBytes) {
        const Reading r =
            Make(static_cast<std::uint16_t>(2000 + lines), 6000, 20.0 + lines / 100.0, 60.0);
        const auto wall = kWall + std::chrono::milliseconds(lines);
        ASSERT_TRUE(recorder.Append(r, wall));
        expected += Line(r, wall);
        ++lines;
    }
    EXPECT_TRUE(recorder.Recording());

    QByteArray got;
    std::thread drain([&] {
        ::fcntl(reader, F_SETFL, 0);  // blocking: until the writer closes
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, n);
        }
    });
    recorder.Close();
    drain.join();
    ::close(reader);
    EXPECT_FALSE(recorder.Recording());
    EXPECT_TRUE(recorder.Error().isEmpty());
    EXPECT_EQ(recorder.LinesWritten(), static_cast<std::uint64_t>(lines));
    EXPECT_EQ(got, expected);
}

// However a recording on its writer thread ends, every line handed over is in
// the file, whole and in order, before the end returns.
struct EndCase
{
    const char* name;
    void (*end)(std::unique_ptr<ReadingCsvRecorder>& recorder, const QString& path);
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecorderEnd : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(RecorderEnd, LeavesEveryQueuedLineInTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    auto recorder = std::make_unique<ReadingCsvRecorder>();
    recorder->WriteOnOwnThread({});
    ASSERT_TRUE(recorder->Open(path));
    QByteArray expected = kHeader;
    for (int i = 0; i < 300; ++i) {
        const Reading r = Make(static_cast<std::uint16_t>(i), 6000, i / 100.0, 60.0);
        const auto wall = kWall + std::chrono::seconds(i);
        ASSERT_TRUE(recorder->Append(r, wall));
        expected += Line(r, wall);
    }
    GetParam().end(recorder, path);
    EXPECT_EQ(Contents(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    ReadingCsvRecorder, RecorderEnd,
    ::testing::Values(EndCase{"Close", [](auto& r, const QString&) { r->Close(); }},
                      EndCase{"Quit", [](auto& r, const QString&) { r.reset(); }},
                      // Another file chosen: the first one is finished before.
                      EndCase{"AnotherFile",
                              [](auto& r, const QString& path) {
                                  ASSERT_TRUE(r->Open(path + QStringLiteral(".other")));
                              }},
                      EndCase{"TheSameFileAgain",
                              [](auto& r, const QString& path) {
                                  ASSERT_TRUE(r->Open(path));
                                  r->Close();
                              }}),
    [](const auto& p) { return std::string(p.param.name); });

// A write that fails on the writer's thread stops the recording and is told
// once, from that thread; the lines after it go nowhere, and Append says so.
TEST(ReadingCsvRecorder, AFailureOnTheWriterThreadStopsItAndIsToldOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    ReadingCsvRecorder recorder;
    std::vector<std::thread::id> toldOn;  // only touched by the writer until Flush
    recorder.WriteOnOwnThread([&] { toldOn.push_back(std::this_thread::get_id()); });
    ASSERT_TRUE(recorder.Open(path));
    const Reading r = Make(2500, 6000, 25.0, 60.0);
    ASSERT_TRUE(recorder.Append(r, kWall));
    recorder.Flush();
    ASSERT_TRUE(QFile::remove(path));
    for (int i = 0; i < 3; ++i) {
        recorder.Append(r, kWall);
    }
    recorder.Flush();
    ASSERT_EQ(toldOn.size(), 1u);
    EXPECT_EQ(toldOn[0], recorder.WriterThread());
    EXPECT_NE(toldOn[0], std::this_thread::get_id());
    EXPECT_FALSE(recorder.Recording());
    EXPECT_FALSE(recorder.Error().isEmpty());
    EXPECT_EQ(recorder.LinesWritten(), 1u);
    EXPECT_FALSE(recorder.Append(r, kWall));
    recorder.Close();
    EXPECT_FALSE(recorder.Error().isEmpty());  // still says why
}

// Only an intact measurement reply makes a line, once however many chunks it
// came in, stamped when its last byte was read.
TEST(TrafficHistory, RecordsEachIntactReadingOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    TrafficHistory history;
    ASSERT_TRUE(history.csv.Open(path));
    MemoryPort port;
    port.SetPortOpen(true);
    port.SetOnTraffic([&](const TrafficEvent& e) { history.Add(e); });
    const QByteArray query = WithCrc("01 03 00 00 00 02");
    const QByteArray reply = WithCrc("01 03 04 09 C4 17 70");
    const auto at = [&](int ms) { port.wallNow = kWall + std::chrono::milliseconds(ms); };
    at(0);
    port.Output(query);
    at(5);
    port.Deliver(reply.left(4));
    at(9);
    port.Deliver(reply.mid(4));
    at(50);
    port.Output(query);
    at(55);
    port.Deliver(reply.left(8));  // short
    at(100);
    port.Output(query);
    at(150);
    port.Output(WithCrc("FA 06 0A 00 00 64"));
    at(160);
    port.Deliver(WithCrc("FA 06 0A 00 00 64"));

    EXPECT_EQ(history.csv.LinesWritten(), 1u);
    EXPECT_EQ(Contents(path),
              kHeader + Line(Make(2500, 6000, 25.0, 60.0), kWall + std::chrono::milliseconds(9)));
}

// The table and the file judge a reply alike: an intact reply followed by a
// stray byte is intact in the record and has its line in the file.
TEST(TrafficHistory, TableAndFileAgreeOnAReplyWithAStrayByteAfterIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    TrafficHistory history;
    ASSERT_TRUE(history.csv.Open(path));
    MemoryPort port;
    port.SetPortOpen(true);
    port.SetOnTraffic([&](const TrafficEvent& e) { history.Add(e); });
    port.wallNow = kWall;
    port.Output(WithCrc("01 03 00 00 00 02"));
    port.Deliver(WithCrc("01 03 04 09 C4 17 70"));
    port.Deliver(QByteArray(1, '\x00'));
    port.Output(WithCrc("01 03 00 00 00 02"));

    const Transaction& t = history.record.Transactions().front();
    EXPECT_EQ(t.state, TransactionState::Intact);
    EXPECT_EQ(history.record.Summary().intact, 1u);
    EXPECT_EQ(history.record.Summary().damaged, 0u);
    EXPECT_EQ(history.csv.LinesWritten(), 1u);
    EXPECT_EQ(Contents(path), kHeader + Line(Make(2500, 6000, 25.0, 60.0), kWall));
}

// A reply that comes after the next request is still a reading, written once.
TEST(TrafficHistory, RecordsALateReplyOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    TrafficHistory history;
    ASSERT_TRUE(history.csv.Open(path));
    MemoryPort port;
    port.SetPortOpen(true);
    port.SetOnTraffic([&](const TrafficEvent& e) { history.Add(e); });
    port.wallNow = kWall;
    port.Output(WithCrc("01 03 00 00 00 02"));
    port.Output(WithCrc("01 03 00 00 00 02"));
    const QByteArray reply = WithCrc("01 03 04 09 C4 17 70");
    port.Deliver(reply.left(5));
    port.Deliver(reply.mid(5));
    EXPECT_EQ(history.record.Transactions().front().state, TransactionState::Late);
    EXPECT_EQ(history.csv.LinesWritten(), 1u);
}

}  // namespace
