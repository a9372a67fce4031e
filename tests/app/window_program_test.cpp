// SPDX-License-Identifier: GPL-3.0-or-later
// The window program as a user starts and ends it: its command line from a
// shell without a display, and the signals of kill, systemctl stop, Ctrl-C
// and a logout, which are to end it as closing the window does: exit status
// 0, the port closed and no longer held exclusively, so that the next program
// opens the device at once, and the recording file of whole lines.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <optional>

#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"

namespace {

constexpr int kRunMs = 60000;

struct Outcome
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
    QString err;
};

// No display of any kind: neither X11, nor Wayland, nor a platform chosen.
QProcessEnvironment WithoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    return env;
}

Outcome RunToEnd(const QString& program, const QStringList& args,
                 const QProcessEnvironment& env = WithoutDisplay())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    r.finished = p.waitForStarted(kRunMs) && p.waitForFinished(kRunMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.status = p.exitStatus();
    r.exitCode = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// ---- the command line ------------------------------------------------------

struct CommandLineCase
{
    const char* name;
    QStringList args;
    int exitCode;
    const char* out;  // a part of standard output ("" for none expected)
    const char* err;  // a part of standard error ("" when it is to be empty)
};

void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowCommandLine : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P(WindowCommandLine, AnswersWithoutADisplay)
{
    const CommandLineCase& c = GetParam();
    const Outcome r = RunToEnd(QStringLiteral(TQ2296E_PROGRAM), c.args);
    ASSERT_TRUE(r.finished) << r.err.toStdString();
    EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    if (*c.out) {
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.out))) << r.out.toStdString();
    } else {
        EXPECT_EQ(r.out, QString());
    }
    if (*c.err) {
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
        // One line, the program's own.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tq2296e: "))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    } else {
        EXPECT_EQ(r.err, QString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, WindowCommandLine,
    ::testing::Values(
        CommandLineCase{"UnknownLongOption",
                        {"--bogus"},
                        2,
                        "",
                        "unknown option '--bogus' (see tq2296e --help)"},
        CommandLineCase{"UnknownSingleDashOption", {"-bogus"}, 2, "", "unknown option '-bogus'"},
        CommandLineCase{
            "UnknownOptionWithValue", {"--bogus=1"}, 2, "", "unknown option '--bogus=1'"},
        CommandLineCase{
            "UnknownOptionBesideHelp", {"--help", "--bogus"}, 2, "", "unknown option '--bogus'"},
        CommandLineCase{
            "StrayArgument", {"COM3"}, 2, "", "unknown option 'COM3': tq2296e takes no arguments"},
        CommandLineCase{"StrayArgumentAfterDoubleDash", {"--", "-x"}, 2, "", "unknown option '-x'"},
        CommandLineCase{
            "QtOptionWithoutItsValue", {"-platform"}, 2, "", "Missing value after '-platform'"},
        CommandLineCase{"Help", {"--help"}, 0, "Usage: tq2296e [options]", ""},
        CommandLineCase{
            "HelpAllListsQtOptions", {"--help-all"}, 0, "--platform <platformName[:options]>", ""},
        CommandLineCase{"Version", {"--version"}, 0, "tq2296e " TQ2296E_VERSION "\n", ""},
        CommandLineCase{"QtOptionsArePassedOn",
                        {"-reverse", "-style", "Fusion", "-session", "1234", "--version"},
                        0,
                        "tq2296e " TQ2296E_VERSION "\n",
                        ""}),
    [](const ::testing::TestParamInfo<CommandLineCase>& p) { return std::string(p.param.name); });

TEST(WindowCommandLineHelp, PlainHelpLeavesQtsOptionsToHelpAll)
{
    const Outcome help = RunToEnd(QStringLiteral(TQ2296E_PROGRAM), {QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_FALSE(help.out.contains(QStringLiteral("--platform"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--help-all"))) << help.out.toStdString();
    EXPECT_FALSE(help.out.contains(QStringLiteral("<executable_name>")));
}

// The options Qt itself lists once it runs (on the offscreen platform): each
// is listed by the window's --help-all and taken by its command line.
TEST(WindowCommandLineHelp, TakesEveryOptionQtLists)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Outcome qt = RunToEnd(QStringLiteral(TQ2296E_QT_OPTIONS), {}, env);
    ASSERT_EQ(qt.exitCode, 0) << qt.err.toStdString();
    const Outcome ours = RunToEnd(QStringLiteral(TQ2296E_PROGRAM), {QStringLiteral("--help-all")});
    ASSERT_EQ(ours.exitCode, 0) << ours.err.toStdString();

    static const QRegularExpression line(QStringLiteral(R"(^  --([a-z-]+)( <[^>]+>)?)"),
                                         QRegularExpression::MultilineOption);
    int seen = 0;
    for (auto it = line.globalMatch(qt.out); it.hasNext();) {
        const auto m = it.next();
        const QString name = m.captured(1);
        // The parser's own; and the QML debugger, as the window has no QML.
        if (name == QLatin1String("help") || name == QLatin1String("help-all") ||
            name == QLatin1String("qmljsdebugger")) {
            continue;
        }
        ++seen;
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(ours.out.contains(QStringLiteral("  --") + name + QLatin1Char(' ')) ||
                    ours.out.contains(QStringLiteral("  --") + name + QLatin1Char('\n')))
            << ours.out.toStdString();
        QStringList args{QLatin1Char('-') + name};
        if (!m.captured(2).isEmpty()) {
            args << QStringLiteral("x");
        }
        args << QStringLiteral("--version");
        const Outcome r = RunToEnd(QStringLiteral(TQ2296E_PROGRAM), args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // Qt lists at least -platform, -plugin, -reverse, -session, ...
    EXPECT_GE(seen, 8) << qt.out.toStdString();
}

// ---- the stop signals --------------------------------------------------------

// Whether the terminal at `device` is held for exclusive use (TIOCEXCL): its
// flag read through a descriptor of the test's own, which root may open even
// then; an open refused with EBUSY says the same.
std::optional<bool> Exclusive(const QString& device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno == EBUSY ? std::optional<bool>(true) : std::nullopt;
    }
    int flag = 0;
    const bool read = ::ioctl(fd, TIOCGEXCL, &flag) == 0;
    ::close(fd);
    return read ? std::optional<bool>(flag != 0) : std::nullopt;
}

// A folder as the window's own: a copy of `program` (which keeps its
// settings beside itself), comm.set for COM1 at 9600 baud, and COM1 a link to
// the simulated sensor.
class WindowFolder
{
    // First, so that it goes last, after the simulator.
    QTemporaryDir dir_;

public:
    // `sub`: the program, its settings and COM1 in that folder within.
    bool Make(const QString& program, const QString& sub = QString())
    {
        const QDir place(dir_.filePath(sub));
        if (!dir_.isValid() || !QDir().mkpath(place.path()) ||
            !sensor.Start(place.filePath(QStringLiteral("COM1")))) {
            error_ = QStringLiteral("simulator: ") + sensor.Error();
            return false;
        }
        copy_ = place.filePath(QFileInfo(program).fileName());
        QFile settings(place.filePath(QStringLiteral("comm.set")));
        if (!QFile::copy(program, copy_) ||
            !QFile::setPermissions(
                copy_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
            !settings.open(QIODevice::WriteOnly) || settings.write("1,9600\r\n") != 8) {
            error_ = QStringLiteral("cannot make the folder ") + dir_.path();
            return false;
        }
        return true;
    }
    QString Program() const
    {
        return copy_;
    }
    QString FilePath(const QString& name) const
    {
        return dir_.filePath(name);
    }
    QString Error() const
    {
        return error_;
    }

    tq::test::SimulatorProcess sensor;

private:
    QString copy_;
    QString error_;
};

QProcessEnvironment Offscreen()
{
    QProcessEnvironment env = WithoutDisplay();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Sends `signal` to the running window program, which is to end as a closed
// window does.
void Stop(QProcess& window, int signal)
{
    ASSERT_EQ(::kill(static_cast<pid_t>(window.processId()), signal), 0);
    ASSERT_TRUE(window.waitForFinished(kRunMs));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 0);
}

// The device the window had open is free for the next program at once.
void CheckDeviceFree(WindowFolder& folder)
{
    const QString device = folder.sensor.DevicePath();
    EXPECT_EQ(Exclusive(device), std::optional<bool>(false));
    const Outcome cli = RunToEnd(QStringLiteral(TQ2296E_CLI_PROGRAM),
                                 {QStringLiteral("read"), QStringLiteral("--port"), device,
                                  QStringLiteral("--timeout"), QStringLiteral("1s")});
    EXPECT_EQ(cli.exitCode, 0) << cli.err.toStdString();
    EXPECT_TRUE(cli.out.contains(QStringLiteral("temperature 25.00"))) << cli.out.toStdString();
}

struct SignalCase
{
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowStopSignal : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P(WindowStopSignal, EndsAsClosingTheWindowDoes)
{
    WindowFolder folder;
    ASSERT_TRUE(folder.Make(QStringLiteral(TQ2296E_PROGRAM))) << folder.Error().toStdString();
    const QString device = folder.sensor.DevicePath();
    ASSERT_EQ(Exclusive(device), std::optional<bool>(false));

    QProcess window;
    window.setProcessEnvironment(Offscreen());
    window.start(folder.Program(), {});
    ASSERT_TRUE(window.waitForStarted(kRunMs));
    // Start-up opens the port of comm.set, for exclusive use.
    ASSERT_TRUE(tq::test::SpinUntil([&] { return Exclusive(device) == true; }, kRunMs))
        << window.readAllStandardError().toStdString();
    Stop(window, GetParam().signal);
    CheckDeviceFree(folder);
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowStopSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& p) {
                             return std::string(p.param.name);
                         });

// Whether the process catches `signal` (its SigCgt in /proc).
bool Catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

// Start-up without comm.set says so in a message box, which runs an event
// loop of its own until it is closed: the signal ends that loop and the
// program, which does not wait for the box to be closed.
TEST(WindowStopSignalWhileBusy, TermWhileTheStartUpMessageIsOpen)
{
    WindowFolder folder;
    ASSERT_TRUE(folder.Make(QStringLiteral(TQ2296E_PROGRAM))) << folder.Error().toStdString();
    ASSERT_TRUE(QFile::remove(folder.FilePath(QStringLiteral("comm.set"))));

    QProcess window;
    window.setProcessEnvironment(Offscreen());
    window.start(folder.Program(), {});
    ASSERT_TRUE(window.waitForStarted(kRunMs));
    ASSERT_TRUE(tq::test::SpinUntil([&] { return Catches(window.processId(), SIGTERM); }, kRunMs));
    Stop(window, SIGTERM);
    EXPECT_EQ(Exclusive(folder.sensor.DevicePath()), std::optional<bool>(false));
}

TEST(WindowStopSignalWhileBusy, TermWhilePollingAndRecordingLeavesWholeLines)
{
    WindowFolder folder;
    ASSERT_TRUE(folder.Make(QStringLiteral(TQ2296E_WINDOW_CHILD))) << folder.Error().toStdString();
    const QString csv = folder.FilePath(QStringLiteral("readings.csv"));

    QProcess window;
    window.setProcessEnvironment(Offscreen());
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(folder.Program(), {csv});
    ASSERT_TRUE(window.waitForStarted(kRunMs));
    ASSERT_TRUE(folder.sensor.WaitForLog(QStringLiteral("reply  "), 30, kRunMs))
        << folder.sensor.Log().toStdString();
    Stop(window, SIGTERM);

    // A request on its way when the signal came is still answered, after the
    // port closed: its reply is the one the file may lack.
    tq::test::SpinUntil(
        [&] {
            return folder.sensor.LogCount(QStringLiteral("request")) ==
                   folder.sensor.LogCount(QStringLiteral("reply  "));
        },
        5000);
    const int replies = folder.sensor.LogCount(QStringLiteral("reply  "));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    ASSERT_TRUE(text.endsWith('\n')) << text.right(80).toStdString();
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.takeFirst(),
              "time,address,temperature,humidity,raw_temperature,raw_humidity,state");
    const QRegularExpression whole(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,1,25\.00,60\.00,2500,6000,ok$)"));
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(whole.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
    }
    EXPECT_TRUE(lines.size() == replies || lines.size() == replies - 1)
        << lines.size() << " lines for " << replies << " replies";
    CheckDeviceFree(folder);
}

// ---- the history window's library -------------------------------------------

// The program starts without Qt Charts and loads the history window's library
// when "通讯记录…" first opens it: from an installation's library folder, or
// from beside itself; where neither has it, a message says so.
struct LibraryPlaceCase
{
    const char* name;
    const char* programFolder;  // within the temporary folder
    const char* libraryFolder;  // nullptr: no library anywhere
    const char* expected;       // the child's lines after charts_before=0
};

class HistoryLibraryPlace : public ::testing::TestWithParam<LibraryPlaceCase>
{
};

TEST_P(HistoryLibraryPlace, OpensTheWindowOrSaysWhyNot)
{
    const LibraryPlaceCase& c = GetParam();
    WindowFolder folder;
    ASSERT_TRUE(
        folder.Make(QStringLiteral(TQ2296E_HISTORY_CHILD), QString::fromLatin1(c.programFolder)))
        << folder.Error().toStdString();
    if (c.libraryFolder) {
        const QString dir = QDir::cleanPath(folder.FilePath(QString::fromLatin1(c.libraryFolder)));
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TQ2296E_HISTORY_MODULE),
                                QDir(dir).filePath(QStringLiteral("libtq2296e-history.so"))));
    }
    const Outcome r = RunToEnd(folder.Program(), {}, Offscreen());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("charts_before=0\n")))
        << "Qt Charts loaded at start: " << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.expected)))
        << r.out.toStdString() << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Places, HistoryLibraryPlace,
    ::testing::Values(LibraryPlaceCase{"BesideTheProgram", "", "", "opened\ncharts_after=1\n"},
                      LibraryPlaceCase{"Installed", "bin", "bin/" TQ_HISTORY_MODULE_DIR,
                                       "opened\ncharts_after=1\n"},
                      LibraryPlaceCase{"Missing", "", nullptr, "message: 无法打开通讯记录窗口：/"}),
    [](const auto& place) { return std::string(place.param.name); });

}  // namespace
