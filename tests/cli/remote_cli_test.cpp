// SPDX-License-Identifier: GPL-3.0-or-later
// tq2296e-cli reaching the simulator across the network through Debian's
// ser2net, raw and as a telnet port with RFC 2217: every command prints what
// it prints on a local line, and the sensor takes exactly the frames a local
// line carries.
#include <QRegularExpression>

#include <ostream>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/cli/cli_process.h"
#include "tests/support/fake_line_server.h"
#include "tests/support/ser2net_process.h"

#include <atomic>

#include <QThread>

#include <signal.h>

namespace {

using namespace tq::test;
using Mode = Ser2netProcess::Mode;

struct RemoteCase
{
    const char* name;
    QStringList args;  // after the command and --port
};

// What a run leaves that does not depend on the line: times and response
// times blanked.
QString Steady(QString text)
{
    static const QRegularExpression time(
        QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)"));
    static const QRegularExpression ms(QStringLiteral("\\d+ ms"));
    static const QRegularExpression jsonMs(QStringLiteral("\"response_ms\":\\d+"));
    return text.replace(time, QStringLiteral("TIME"))
        .replace(ms, QStringLiteral("N ms"))
        .replace(jsonMs, QStringLiteral("\"response_ms\":N"));
}

// The frames the sensor took, in order, and those it could not read.
QStringList Frames(SimulatorProcess& sim)
{
    static const QRegularExpression line(QStringLiteral("^\\s*[0-9.]+ (.*)$"));
    QStringList frames;
    for (const QString& l : sim.Log().split(QLatin1Char('\n'))) {
        const QString what = line.match(l).captured(1).trimmed();
        if (what.startsWith(QStringLiteral("request")) ||
            what.startsWith(QStringLiteral("ignored")) ||
            what.startsWith(QStringLiteral("not understood"))) {
            frames << what;
        }
    }
    return frames;
}

class CliRemote : public ::testing::TestWithParam<std::tuple<Mode, RemoteCase>>
{
protected:
    void SetUp() override
    {
        if (!Ser2netProcess::Installed()) {
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps test)";
        }
    }
};

TEST_P(CliRemote, SameOutputAndFramesAsALocalLine)
{
    const auto& [mode, c] = GetParam();
    SimLine local;
    ASSERT_TRUE(local.Start()) << local.sim.Error().toStdString();
    QStringList args = c.args;
    args.insert(1, "--port");
    args.insert(2, local.Link());
    const CliResult expected = RunCli(args);
    ASSERT_TRUE(expected.finished);

    SimLine remote;
    ASSERT_TRUE(remote.Start()) << remote.sim.Error().toStdString();
    Ser2netProcess ser2net;
    ASSERT_TRUE(ser2net.Start(mode, remote.sim.DevicePath())) << ser2net.Error().toStdString();
    args[2] = ser2net.Address();
    const CliResult got = RunCli(args);
    ASSERT_TRUE(got.finished);

    EXPECT_EQ(got.exitCode, expected.exitCode) << got.err.toStdString();
    EXPECT_EQ(Steady(got.out).toStdString(), Steady(expected.out).toStdString());
    EXPECT_EQ(Steady(got.err).replace(ser2net.Address(), "PORT").toStdString(),
              Steady(expected.err).replace(local.Link(), "PORT").toStdString());
    // Both logs are complete once the sensor has logged as many frames.
    const QStringList want = Frames(local.sim);
    ASSERT_FALSE(want.isEmpty());
    remote.sim.WaitForLog(QStringLiteral("request"),
                          static_cast<int>(want.filter("request").size()));
    EXPECT_EQ(Frames(remote.sim), want) << remote.sim.Log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ser2net, CliRemote,
    ::testing::Combine(
        ::testing::Values(Mode::Raw, Mode::Rfc2217),
        ::testing::Values(RemoteCase{"Read", {"read"}}, RemoteCase{"ReadJson", {"read", "--json"}},
                          RemoteCase{"Address", {"address"}},
                          RemoteCase{"SetAddress", {"set-address", "1", "7"}},
                          // The correction's frame holds 0xFF.
                          RemoteCase{"Calibrate", {"calibrate", "temperature", "-80"}},
                          RemoteCase{"Scan",
                                     {"scan", "--from", "1", "--to", "3", "--timeout", "100ms",
                                      "--retries", "0"}},
                          RemoteCase{"Watch", {"watch", "--interval", "50ms", "--count", "5"}})),
    [](const ::testing::TestParamInfo<std::tuple<Mode, RemoteCase>>& i) {
        return std::string(std::get<0>(i.param) == Mode::Raw ? "Raw" : "Rfc2217") +
               std::get<1>(i.param).name;
    });

class CliRemoteLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!Ser2netProcess::Installed()) {
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps test)";
        }
        ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    }
    SimLine line;
    Ser2netProcess ser2net;
};

// A raw line's rate is the server's: asking another one still reads, and
// --verbose says once that it was not set.
TEST_F(CliRemoteLine, RateOnARawLineIsIgnoredAndSaidSo)
{
    ASSERT_TRUE(ser2net.Start(Mode::Raw, line.sim.DevicePath())) << ser2net.Error().toStdString();
    const CliResult quiet = RunCli({"read", "--port", ser2net.Address(), "--baud", "19200"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err.toStdString();
    EXPECT_EQ(quiet.err, "");
    const CliResult told =
        RunCli({"read", "--port", ser2net.Address(), "--baud", "19200", "--verbose"});
    EXPECT_EQ(told.exitCode, 0) << told.err.toStdString();
    EXPECT_EQ(told.err.count(QStringLiteral("19200 baud is not set there")), 1)
        << told.err.toStdString();
}

// An rfc2217 line sets the rate on the server: 19200 makes the 9600 sensor
// deaf, 9600 gets the reply.
TEST_F(CliRemoteLine, RateOnAnRfc2217LineReachesTheSensorsLine)
{
    ASSERT_TRUE(ser2net.Start(Mode::Rfc2217, line.sim.DevicePath()))
        << ser2net.Error().toStdString();
    const CliResult deaf = RunCli({"read", "--port", ser2net.Address(), "--baud", "19200",
                                   "--timeout", "200ms", "--retries", "0"});
    EXPECT_NE(deaf.exitCode, 0);
    EXPECT_TRUE(line.sim.WaitForLog("not understood (the line is set to 19200 baud)"))
        << line.sim.Log().toStdString();
    const CliResult heard = RunCli({"read", "--port", ser2net.Address(), "--baud", "9600"});
    EXPECT_EQ(heard.exitCode, 0) << heard.err.toStdString();
}

// Across the network the line's delay is not known from its rate: a scan
// keeps the long timeout there.
TEST_F(CliRemoteLine, ScanKeepsTheLongTimeoutAcrossTheNetwork)
{
    ASSERT_TRUE(ser2net.Start(Mode::Raw, line.sim.DevicePath())) << ser2net.Error().toStdString();
    const CliResult r =
        RunCli({"scan", "--port", ser2net.Address(), "--from", "1", "--to", "2", "--verbose"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("address 1  temperature 25.00")) << r.out.toStdString();
    EXPECT_TRUE(
        r.err.contains("scan: each address is asked with the timeout of 500 ms: across "
                       "the network"))
        << r.err.toStdString();
}

// Nobody at the address: the port is not opened, and the message says why.
TEST_F(CliRemoteLine, NoServerIsAPortNotOpened)
{
    ASSERT_TRUE(ser2net.Start(Mode::Raw, line.sim.DevicePath())) << ser2net.Error().toStdString();
    const QString address = ser2net.Address();
    ser2net.Stop();
    const CliResult r = RunCli({"read", "--port", address});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot reach %1").arg(address)))
        << r.err.toStdString();
    const CliResult bad = RunCli({"read", "--port", "rfc2217://127.0.0.1"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("needs a port number"))) << bad.err.toStdString();
}

class CliRemoteWatch : public ::testing::TestWithParam<Mode>
{
};

// ser2net stopped in the middle of a watch is a device gone: the watch ends
// at once with the local line's status and message.
TEST_P(CliRemoteWatch, ServerStoppedEndsTheWatchAsADeviceGone)
{
    if (!Ser2netProcess::Installed()) {
        GTEST_SKIP() << "ser2net is not installed (scripts/install-deps test)";
    }
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    Ser2netProcess ser2net;
    ASSERT_TRUE(ser2net.Start(GetParam(), line.sim.DevicePath())) << ser2net.Error().toStdString();
    QProcess watch;
    StartCli(watch, {"watch", "--port", ser2net.Address(), "--interval", "50ms"});
    QByteArray out;
    while (out.count('\n') < 2 && watch.waitForReadyRead(10000)) {
        out += watch.readAllStandardOutput();
    }
    ASSERT_GE(out.count('\n'), 2) << watch.readAllStandardError().toStdString();
    ser2net.Stop();
    ASSERT_TRUE(watch.waitForFinished(10000));
    EXPECT_EQ(watch.exitCode(), 3);
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("the device went away"))) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ser2net, CliRemoteWatch, ::testing::Values(Mode::Raw, Mode::Rfc2217),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                             return std::string(i.param == Mode::Raw ? "Raw" : "Rfc2217");
                         });

// What --port takes for a line across the network, and what it refuses as
// bad usage before anything is sent: the known schemes in any form are
// addresses, never file paths.
struct AddressCase
{
    const char* name;
    const char* port;
    QString err;
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliRemoteAddress : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(CliRemoteAddress, AWrongFormIsBadUsage)
{
    const CliResult r = RunCli({"read", "--port", GetParam().port});
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(GetParam().err)) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CliRemoteAddress,
    ::testing::Values(AddressCase{"PortZero", "tcp://127.0.0.1:0",
                                  "tcp://127.0.0.1:0 needs a port number 1 ... 65535"},
                      AddressCase{"PortTooBig", "tcp://127.0.0.1:99999",
                                  "tcp://127.0.0.1:99999 needs a port number 1 ... 65535"},
                      AddressCase{"OneSlash", "rfc2217:/127.0.0.1:2000",
                                  "is not of the form rfc2217://HOST:PORT"},
                      AddressCase{"NoSlashUpperCase", "TCP:127.0.0.1:2000",
                                  "is not of the form tcp://HOST:PORT"}),
    [](const auto& p) { return std::string(p.param.name); });

// A server that turns the client away at once (ser2net with its port in use
// by another client): the port is not opened, in both modes, with the
// server's words.
class CliRemoteRefused : public ::testing::TestWithParam<const char*>
{
};

TEST_P(CliRemoteRefused, AServerClosingAtOnceIsAPortNotOpened)
{
    FakeLineServer server(
        [](FakeLineServer::Connection& c) { c.Write("Port already in use\r\n"); });
    const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(GetParam()).arg(server.Port());
    const CliResult r = RunCli({"read", "--port", address, "--retries", "0"});
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_EQ(r.err.toStdString(), QStringLiteral("tq2296e-cli: cannot reach %1: the server "
                                                  "closed the connection: Port already in use\n")
                                       .arg(address)
                                       .toStdString());
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Modes, CliRemoteRefused, ::testing::Values("tcp", "rfc2217"));

// Ctrl-C or SIGTERM while the line across the network is being reached ends
// the command at once, not after the connect's time limit.
struct ConnectStopCase
{
    const char* name;
    bool answered;  // the connect is answered (and the negotiation never is)
    const char* scheme;
    int signal;
};

void PrintTo(const ConnectStopCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliRemoteStop : public ::testing::TestWithParam<ConnectStopCase>
{
};

TEST_P(CliRemoteStop, ASignalWhileConnectingEndsAtOnce)
{
    const ConnectStopCase& c = GetParam();
    std::atomic<bool> connected{false};
    FakeLineServer server([&](FakeLineServer::Connection& conn) {
        connected = true;
        conn.WaitForClose();
    });
    DeafListener deaf;
    const quint16 port = c.answered ? server.Port() : deaf.Port();
    ASSERT_NE(port, 0);
    const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(c.scheme).arg(port);
    QProcess cli;
    StartCli(cli, {"read", "--port", address});
    // Waiting is what is looked at: the connect's SYN unanswered, or the
    // server holding the connection without a word.
    for (int i = 0; i < 3000 && !(c.answered ? connected.load() : deaf.ClientWaiting()); ++i) {
        QThread::msleep(10);
    }
    ASSERT_TRUE(c.answered ? connected.load() : deaf.ClientWaiting());
    ::kill(static_cast<pid_t>(cli.processId()), c.signal);
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 130);
    EXPECT_EQ(
        cli.readAllStandardError().toStdString(),
        QStringLiteral("tq2296e-cli: stopped while connecting to %1\n").arg(address).toStdString());
    EXPECT_EQ(cli.readAllStandardOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliRemoteStop,
    ::testing::Values(ConnectStopCase{"Rfc2217NegotiationOnCtrlC", true, "rfc2217", SIGINT},
                      ConnectStopCase{"Rfc2217NegotiationOnSigterm", true, "rfc2217", SIGTERM},
                      ConnectStopCase{"TcpConnectOnCtrlC", false, "tcp", SIGINT},
                      ConnectStopCase{"Rfc2217ConnectOnSigterm", false, "rfc2217", SIGTERM}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
