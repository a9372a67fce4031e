// SPDX-License-Identifier: GPL-3.0-or-later
// tq2296e-cli against a peer whose protocol code we did not write: the
// sensor's registers served by pymodbus (tests/cli/pymodbus_sensor.py, its
// own RTU framer and request handlers) on a pseudo-terminal pair. Our
// simulator shares our assumptions; this table catches a wrong one: a
// standard slave echoes an address change from the old address, answers an
// unknown unit with silence, and reports a refused write as its exception.
#include <QRegularExpression>

#include <ostream>

#include <gtest/gtest.h>

#include "tests/cli/cli_process.h"
#include "tests/support/pymodbus_peer.h"

namespace {

using namespace tq::test;

const QString kTime =
    QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)");

struct PeerCase
{
    const char* name;
    QStringList peer;                 // pymodbus_sensor.py options
    std::vector<QStringList> before;  // commands run first, each to succeed
    QStringList args;                 // after the command and --port
    int exit = 0;
    QString out;  // regular expression for all of standard output
    QString err;  // lines standard error must hold, one each ("": must be empty)
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliAgainstPymodbus : public ::testing::TestWithParam<PeerCase>
{
};

QStringList WithPort(QStringList args, const QString& port)
{
    args.insert(1, "--port");
    args.insert(2, port);
    return args;
}

TEST_P(CliAgainstPymodbus, OutputExitStatusAndMessage)
{
    if (!PymodbusThere()) {
        GTEST_SKIP() << "Debian's python3-pymodbus is not installed (make test installs it)";
    }
    const PeerCase& c = GetParam();
    PymodbusPeer peer;
    QString error;
    ASSERT_TRUE(peer.Start(c.peer, &error)) << error.toStdString();
    for (const QStringList& b : c.before) {
        const CliResult r = RunCli(WithPort(b, peer.Link()));
        ASSERT_EQ(r.exitCode, 0) << b.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    const CliResult r = RunCli(WithPort(c.args, peer.Link()));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
    const QString out = QString(c.out).replace("TIME", kTime);
    EXPECT_TRUE(QRegularExpression("^" + out + "$").match(r.out).hasMatch())
        << "out:\n"
        << r.out.toStdString() << "\nwanted:\n"
        << out.toStdString();
    if (c.err.isEmpty()) {
        EXPECT_EQ(r.err, "");
        return;
    }
    const QStringList wanted = QString(c.err).replace("LINK", peer.Link()).split('\n');
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), wanted.size()) << r.err.toStdString();
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        EXPECT_TRUE(lines[i].contains(wanted[i])) << r.err.toStdString();
    }
}

const QString kRead1 =
    QStringLiteral("address 1  temperature 25.00 °C  humidity 60.00 %RH  ok  \\d+ ms\n");
const QString kNoReplyJson = QStringLiteral(
    "\\{\"time\":\"TIME\",\"address\":1,\"temperature\":null,\"humidity\":null,"
    "\"raw\":\\[null,null\\],\"state\":\"no_reply\",\"response_ms\":null\\}\n");

INSTANTIATE_TEST_SUITE_P(
    Table, CliAgainstPymodbus,
    ::testing::Values(
        PeerCase{"ReadText", {}, {}, {"read"}, 0, kRead1, ""},
        PeerCase{"ReadJsonNegative",
                 {"--address", "12", "--temperature", "65336"},
                 {},
                 {"read", "--address", "12", "--json"},
                 0,
                 "\\{\"time\":\"TIME\",\"address\":12,\"temperature\":-2.00,\"humidity\":60.00,"
                 "\"raw\":\\[65336,6000\\],\"state\":\"ok\",\"response_ms\":\\d+\\}\n",
                 ""},
        PeerCase{"ReadCsvFault",
                 {"--humidity", "65535"},
                 {},
                 {"read", "--csv"},
                 5,
                 "time,address,temperature,humidity,raw_temperature,raw_humidity,state\n"
                 "TIME,1,25.00,,2500,65535,sensor fault\n",
                 "the sensor at address 1 reports a faulty humidity element"},
        PeerCase{"Watch",
                 {},
                 {},
                 {"watch", "--interval", "50ms", "--count", "3"},
                 0,
                 kRead1 + kRead1 + kRead1,
                 ""},
        PeerCase{"OtherAddressIsSilent",
                 {},
                 {},
                 {"read", "--address", "2", "--timeout", "100ms", "--retries", "0"},
                 3,
                 "",
                 "no valid reply from address 2 on LINK: no reply within 100 ms"},
        PeerCase{"Address", {"--address", "25"}, {}, {"address"}, 0, "address 25\n", ""},
        // pymodbus echoes from the old address, then answers at the new one.
        PeerCase{"SetAddress",
                 {},
                 {},
                 {"set-address", "1", "7"},
                 0,
                 "address changed from 1 to 7\naddress 7  temperature 25.00 °C  humidity "
                 "60.00 %RH  ok  \\d+ ms\n",
                 ""},
        PeerCase{"SetAddressThenReadAtNew",
                 {},
                 {{"set-address", "1", "7"}},
                 {"read", "--address", "7", "--csv"},
                 0,
                 "time,address,temperature,humidity,raw_temperature,raw_humidity,state\n"
                 "TIME,7,25.00,60.00,2500,6000,ok\n",
                 ""},
        // The datastore refuses an address beyond 247; pymodbus says so with
        // its exception, from the old address.
        PeerCase{"SetAddressRefusedWithAnException",
                 {},
                 {},
                 {"set-address", "1", "248"},
                 3,
                 "",
                 "the device at address 1 on LINK refused the address change: server device "
                 "failure (exception 4)"},
        // The change is carried out, its echo lost: NEW answering shows it made.
        PeerCase{"SetAddressEchoLost",
                 {"--drop-reply", "1"},
                 {},
                 {"set-address", "1", "7", "--timeout", "100ms"},
                 0,
                 "address changed from 1 to 7\naddress 7  temperature 25.00 °C  humidity "
                 "60.00 %RH  ok  \\d+ ms\n",
                 "the reply to the address change was lost, but address 7 answers: the change "
                 "was made"},
        // pymodbus's own exception for registers it does not have, by name.
        PeerCase{"ReadExceptionByName",
                 {"--no-readings"},
                 {},
                 {"read"},
                 3,
                 "",
                 "no valid reply from address 1 on LINK: illegal data address (exception 2)"},
        PeerCase{"ScanListsAnExceptionByName",
                 {"--address", "2", "--no-readings"},
                 {},
                 {"scan", "--from", "1", "--to", "3", "--timeout", "100ms"},
                 3,
                 "address 2  exception  illegal data address \\(exception 2\\)\n",
                 "no sensor answered intact (exceptions from 2) on LINK at addresses 1 ... 3"},
        PeerCase{"Calibrate",
                 {},
                 {},
                 {"calibrate", "temperature", "-80", "--json"},
                 0,
                 "\\{\"correction\":\"temperature\",\"hundredths\":-80,\"word\":65456,"
                 "\"address\":250,\"response_ms\":\\d+,\"applied\":-0.80\\}\n",
                 ""},
        PeerCase{"Scan",
                 {"--address", "3"},
                 {},
                 {"scan", "--from", "1", "--to", "5", "--timeout", "100ms"},
                 0,
                 "address 3  temperature 25.00 °C  humidity 60.00 %RH  ok  \\d+ ms\n",
                 ""},
        // The default timeout (88 ms at 9600 baud) finds a slave taking 50 ms.
        PeerCase{"ScanDefaultTimeoutFindsASlaveAnswering50msLate",
                 {"--address", "3", "--delay", "50"},
                 {},
                 {"scan", "--baud", "9600", "--from", "1", "--to", "5"},
                 0,
                 "address 3  temperature 25.00 °C  humidity 60.00 %RH  ok  \\d+ ms\n",
                 ""},
        PeerCase{"ScanFindsADamagedResponder",
                 {"--address", "2", "--bad-crc"},
                 {},
                 {"scan", "--from", "1", "--to", "3", "--timeout", "100ms", "--retries", "1"},
                 3,
                 "address 2  crc  reply with a bad CRC, 2 attempts\n",
                 "no sensor answered intact (damaged replies from 2) on LINK at addresses 1 ... "
                 "3"},
        PeerCase{"DelayWithinTheTimeout",
                 {"--delay", "150"},
                 {},
                 {"read", "--timeout", "1s"},
                 0,
                 kRead1,
                 ""},
        // Replies after the timeout: not taken for the retry's, and named.
        PeerCase{"DelayPastTheTimeout",
                 {"--delay", "650"},  // said as about 6xx ms, never 599
                 {},
                 {"read", "--json", "--retries", "1"},
                 3,
                 kNoReplyJson,
                 "replies arrive after the timeout (about 6\nno reply within 500 ms, 2 "
                 "attempts"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
