// SPDX-License-Identifier: GPL-3.0-or-later
// tq2296e-cli as a process against the simulator on a pseudo-terminal: each
// command's output in each format, each fault of the line with its exit
// status and message, retries that recover, and bad input that sends nothing.
#include <signal.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <ostream>

#include <gtest/gtest.h>

#include "tests/cli/cli_process.h"

namespace {

using namespace tq::test;

// Matches an ISO 8601 timestamp with milliseconds and either Z or a ±hh:mm offset. It replaces
// each TIME placeholder in a Case's expected output.
const QString kTime =
    QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)");
// The CSV header line is printed once before the rows. Rows such as
// "TIME,1,25.00,60.00,2500,6000,ok" follow this column order.
const QString kCsvHeader =
    QStringLiteral("time,address,temperature,humidity,raw_temperature,raw_humidity,state\n");

// Describes one run of a command against the simulator: how the simulator is set up, how many
// reads come first, the command line, and the expected exit status, standard output, standard
// error and count of logged requests.
struct Case
{
    const char* name;
    QStringList sim;   // simulator options
    int warmUp = 0;    // reads before the one looked at, to move the fault counters
    QStringList args;  // after the command and --port
    // This is the expected exit status. The cases below use 0 for success, 1 when output cannot be
    // written, 3 for no valid reply, 4 when the port cannot be opened, 5 for a sensor fault and 6
    // for an address already taken. Usage errors give 2 and a stop by signal gives 130.
    int exit = 0;
    QString out;        // regular expression for all of standard output
    QString err;        // lines standard error must hold, one each, in order ("": must be empty)
    int requests = -1;  // requests the sensor logged in all, -1: not looked at
    // Where the command's standard output goes. The Full and Closed cases expect exit 1 and empty
    // captured output.
    StdOut stdOut = StdOut::Captured;
};

// googletest prints a failing parameter with this function, so only the case's name appears
// instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// An empty fixture parameterised by Case. It is instantiated as the Read, Watch, DeviceCommands
// and Scan suites.
class CliCommand : public ::testing::TestWithParam<Case>
{
};

// Starts the simulator and runs any warm-up reads. It then runs the command with --port pointing
// at the link and checks, in turn, the exit status, the whole of standard output, each standard
// error line and, when asked for, the number of requests the simulator logged.
TEST_P(CliCommand, OutputExitStatusAndMessage)
{
    const Case& c = GetParam();
    SimLine line;
    // A simulator that fails to start ends the test here and reports the simulator's own error.
    ASSERT_TRUE(line.Start(c.sim)) << line.sim.Error().toStdString();
    // Each warm-up read uses --retries 0, so it is exactly one request. This shifts which request
    // the simulator's faults hit. Example: in NoReplyRetried (--no-reply 2, one warm-up) the
    // warm-up is request 1, the read's first attempt is request 2 and gets no reply, and its retry
    // is request 3, hence requests 3.
    for (int i = 0; i < c.warmUp; ++i) {
        const CliResult w = RunCli({"read", "--port", line.Link(), "--retries", "0"});
        ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    }
    // A sensor that goes away with the warm-up has gone, link and all,
    // before the command looked at starts.
    const qsizetype vanish = c.sim.indexOf("--vanish-after");
    // value() gives an empty string, and so 0, when --vanish-after is the last option. Read/Gone
    // has 1 == 1 and waits for the simulator to exit, so the read meets a missing link (exit 4).
    // Watch/Gone has 2 != 0, so there the sensor vanishes during the watch.
    if (vanish >= 0 && c.sim.value(vanish + 1).toInt() == c.warmUp) {
        ASSERT_TRUE(line.sim.WaitForExit(30000));
    }
    // The port is inserted right after the command name, which needs args to be non-empty. For
    // example, {"read", "--json"} becomes {"read", "--port", <link>, "--json"}.
    QStringList args = c.args;
    args.insert(1, "--port");
    args.insert(2, line.Link());
    // The default timeout is repeated only so that the stdOut setting can be passed as the third
    // argument.
    const CliResult r = RunCli(args, 120000, c.stdOut);
    // A run that had to be killed stops the test before any output is judged.
    ASSERT_TRUE(r.finished);
    // Expands the placeholders in the expected output. TIME becomes the timestamp pattern, and DEV
    // becomes the simulator's device path escaped so that it matches literally.
    const QString out = QString(c.out)
                            .replace("TIME", kTime)
                            .replace("DEV", QRegularExpression::escape(line.sim.DevicePath()));
    EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
    // The anchors make the pattern cover all of standard output, so an empty pattern requires
    // empty output.
    EXPECT_TRUE(QRegularExpression("^" + out + "$").match(r.out).hasMatch())
        << "out:\n"
        << r.out.toStdString() << "\nwanted:\n"
        << out.toStdString();
    // An empty err in the case means standard error must be exactly empty, not merely free of some
    // text.
    if (c.err.isEmpty()) {
        EXPECT_EQ(r.err, "");
    } else {
        // LINK is replaced by the link path and each wanted line only has to be contained in the
        // matching stderr line. Empty stderr lines are dropped, so the final newline does not
        // count. The line counts must still agree: LateReplyIsNotTheRetrysAnswer wants exactly two
        // lines.
        const QStringList wanted = QString(c.err).replace("LINK", line.Link()).split('\n');
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), wanted.size()) << r.err.toStdString();
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            EXPECT_TRUE(lines[i].contains(wanted[i])) << r.err.toStdString();
        }
    }
    if (c.requests >= 0) {
        // The log is read as it comes: wait for what should be there, then
        // make sure there is no more.
        line.sim.WaitForLog("request ", c.requests);
        // After waiting for the expected count, the exact count is checked again, so extra
        // requests logged by then also fail the case.
        EXPECT_EQ(line.sim.LogCount("request "), c.requests) << line.sim.Log().toStdString();
    }
}

// The text line for a healthy read at address 1 shows 25.00 °C and 60.00 %RH. The response time
// varies, so it is matched as any number of ms.
const QString kRead25 =
    QStringLiteral("address 1  temperature 25.00 °C  humidity 60.00 %RH  ok  \\d+ ms\n");

// In Csv, --temperature -200 is sent as the 16-bit word 65536 − 200 = 65336 and shown as -2.00. A
// raw humidity of 65535 reads as a faulty element, giving exit 5 and null humidity. The attempt
// counts follow from --retries: 2 gives 3 attempts and 3 requests, and 1 gives 2 attempts. In
// LateReplyIsNotTheRetrysAnswer every reply comes 650 ms after its request, past the 500 ms
// timeout. The first reply is reported late ("about 6…") instead of being taken as the retry's
// answer. OtherAddressIsSilent logs no request even though address 2 was asked.
INSTANTIATE_TEST_SUITE_P(
    Read, CliCommand,
    ::testing::Values(
        Case{"Text", {}, 0, {"read"}, 0, kRead25, "", 1},
        Case{"Json",
             {},
             0,
             {"read", "--json"},
             0,
             "\\{\"time\":\"TIME\",\"address\":1,\"temperature\":25.00,\"humidity\":60.00,"
             "\"raw\":\\[2500,6000\\],\"state\":\"ok\",\"response_ms\":\\d+\\}\n",
             ""},
        Case{"Csv",
             {"--address", "12", "--temperature", "-200"},
             0,
             {"read", "--address", "12", "--csv"},
             0,
             kCsvHeader + "TIME,12,-2.00,60.00,65336,6000,ok\n",
             ""},
        Case{"SensorFault",
             {"--humidity", "65535"},
             0,
             {"read", "--json"},
             5,
             "\\{\"time\":\"TIME\",\"address\":1,\"temperature\":25.00,\"humidity\":null,"
             "\"raw\":\\[2500,65535\\],\"state\":\"sensor fault\",\"response_ms\":\\d+\\}\n",
             "the sensor at address 1 reports a faulty humidity element"},
        Case{"NoReply",
             {"--no-reply", "1"},
             0,
             {"read", "--timeout", "200ms", "--retries", "2"},
             3,
             "",
             "no valid reply from address 1 on LINK: no reply within 200 ms, 3 attempts",
             3},
        Case{"BadCrc",
             {"--bad-crc", "1"},
             0,
             {"read", "--retries", "1"},
             3,
             "",
             "no valid reply from address 1 on LINK: reply with a bad CRC, 2 attempts",
             2},
        Case{"ShortReply",
             {"--short-reply", "1"},
             0,
             {"read", "--timeout", "200ms", "--retries", "0"},
             3,
             "",
             "no valid reply from address 1 on LINK: short reply (6 bytes)",
             1},
        Case{"OtherAddressIsSilent",
             {},
             0,
             {"read", "--address", "2", "--timeout", "100ms", "--retries", "0"},
             3,
             "",
             "no valid reply from address 2 on LINK: no reply within 100 ms",
             0},
        Case{"NoReplyRetried",
             {"--no-reply", "2"},
             1,
             {"read", "--timeout", "200ms", "--retries", "1"},
             0,
             kRead25,
             "",
             3},
        Case{"BadCrcRetried", {"--bad-crc", "2"}, 1, {"read", "--retries", "1"}, 0, kRead25, "", 3},
        Case{"ShortReplyRetried",
             {"--short-reply", "2"},
             1,
             {"read", "--timeout", "200ms", "--retries", "1"},
             0,
             kRead25,
             "",
             3},
        Case{
            "GarbageRetried", {"--garbage", "2"}, 1, {"read", "--retries", "1"}, 0, kRead25, "", 3},
        // The first request's late reply must not be taken for the retry's.
        Case{"LateReplyIsNotTheRetrysAnswer",
             {"--delay", "650"},
             0,
             {"read", "--json", "--retries", "1"},
             3,
             "\\{\"time\":\"TIME\",\"address\":1,\"temperature\":null,\"humidity\":null,"
             "\"raw\":\\[null,null\\],\"state\":\"no_reply\",\"response_ms\":null\\}\n",
             "replies arrive after the timeout (about 6\nno reply within 500 ms, 2 attempts",
             2},
        // 300 ms late: within the quiet wait (200 ... 400 ms after the
        // request), not at its edge.
        Case{"LateReplyThenAnIntactRetry",
             {"--late-reply", "2", "--late-by", "300"},
             1,
             {"read", "--timeout", "200ms", "--retries", "1"},
             0,
             kRead25,
             "replies arrive after the timeout (about ",
             3},
        Case{"NoReplyJsonLine",
             {"--no-reply", "1"},
             0,
             {"read", "--json", "--timeout", "100ms", "--retries", "0"},
             3,
             "\\{\"time\":\"TIME\",\"address\":1,\"temperature\":null,\"humidity\":null,"
             "\"raw\":\\[null,null\\],\"state\":\"no_reply\",\"response_ms\":null\\}\n",
             "no reply within 100 ms",
             1},
        Case{"BadCrcCsvLine",
             {"--bad-crc", "1"},
             0,
             {"read", "--csv", "--retries", "0"},
             3,
             kCsvHeader + "TIME,1,,,,,crc\n",
             "reply with a bad CRC",
             1},
        Case{"ShortReplyJsonLine",
             {"--short-reply", "1"},
             0,
             {"read", "--json", "--timeout", "100ms", "--retries", "0"},
             3,
             "\\{\"time\":\"TIME\",\"address\":1,\"temperature\":null,\"humidity\":null,"
             "\"raw\":\\[null,null\\],\"state\":\"short\",\"response_ms\":\\d+\\}\n",
             "short reply (6 bytes)",
             1},
        // Gone after one answer: the link the port named is no longer there.
        Case{"Gone",
             {"--vanish-after", "1"},
             1,
             {"read"},
             4,
             "",
             "cannot open LINK: No such file or directory"},
        // The reading that cannot be printed is no success.
        Case{"StandardOutputFull",
             {},
             0,
             {"read"},
             1,
             "",
             "cannot write to standard output: No space left on device",
             1,
             StdOut::Full},
        Case{"StandardOutputClosed",
             {},
             0,
             {"read", "--json"},
             1,
             "",
             "cannot write to standard output: Bad file descriptor",
             1,
             StdOut::Closed}),
    [](const auto& p) { return std::string(p.param.name); });

// With --count N, a healthy watch prints N lines and logs N requests. The CSV header is printed
// only once. A failed reading leaves a CSV row with empty fields and its state, but prints no text
// line. The two cases where only the middle reading fails still end with status 0. In Gone, the
// sensor answers twice and then disappears, so two lines are followed by exit 3. In the late-reply
// case, two readings with --retries 1 make 4 requests.
INSTANTIATE_TEST_SUITE_P(
    Watch, CliCommand,
    ::testing::Values(
        Case{"Text",
             {},
             0,
             {"watch", "--interval", "50ms", "--count", "3"},
             0,
             kRead25 + kRead25 + kRead25,
             "",
             3},
        Case{"Json",
             {},
             0,
             {"watch", "--interval", "50ms", "--count", "2", "--json"},
             0,
             "(\\{\"time\":\"TIME\",\"address\":1,\"temperature\":25.00,\"humidity\":60.00,"
             "\"raw\":\\[2500,6000\\],\"state\":\"ok\",\"response_ms\":\\d+\\}\n){2}",
             ""},
        Case{"CsvHeaderOnce",
             {},
             0,
             {"watch", "--interval", "50ms", "--count", "3", "--csv"},
             0,
             kCsvHeader + "(TIME,1,25.00,60.00,2500,6000,ok\n){3}",
             ""},
        Case{"SensorFault",
             {"--temperature", "65535"},
             0,
             {"watch", "--interval", "50ms", "--count", "1"},
             5,
             "address 1  temperature \\(faulty element\\)  humidity 60.00 %RH  sensor fault  "
             "\\d+ ms\n",
             "reports a faulty temperature element"},
        Case{"BothElementsFaulty",
             {"--temperature", "65535", "--humidity", "65535"},
             0,
             {"watch", "--count", "1"},
             5,
             "address 1  temperature \\(faulty element\\)  humidity \\(faulty element\\)  "
             "sensor fault  \\d+ ms\n",
             "the sensor at address 1 reports faulty temperature and humidity elements"},
        Case{"FailedReadingLeavesACsvLine",
             {"--no-reply", "2"},
             0,
             {"watch", "--interval", "50ms", "--count", "3", "--retries", "0", "--timeout", "100ms",
              "--csv"},
             0,
             kCsvHeader + "TIME,1,25.00,60.00,2500,6000,ok\nTIME,1,,,,,no_reply\n"
                          "TIME,1,25.00,60.00,2500,6000,ok\n",
             "no reply within 100 ms",
             3},
        Case{
            "FailureThenRecovery",
            {"--no-reply", "2"},
            0,
            {"watch", "--interval", "50ms", "--count", "3", "--retries", "0", "--timeout", "200ms"},
            0,
            kRead25 + kRead25,
            "no reply within 200 ms",
            3},
        Case{"Gone",
             {"--vanish-after", "2"},
             0,
             {"watch", "--interval", "50ms", "--count", "5"},
             3,
             kRead25 + kRead25,
             "no valid reply from address 1 on LINK: the device went away",
             2},
        // No reply came from a device gone: no response time either.
        Case{"GoneJsonHasNoResponseTime",
             {"--vanish-after", "1"},
             0,
             {"watch", "--interval", "50ms", "--count", "5", "--json"},
             3,
             "\\{\"time\":\"TIME\",\"address\":1,\"temperature\":25.00,\"humidity\":60.00,"
             "\"raw\":\\[2500,6000\\],\"state\":\"ok\",\"response_ms\":\\d+\\}\n"
             "\\{\"time\":\"TIME\",\"address\":1,\"temperature\":null,\"humidity\":null,"
             "\"raw\":\\[null,null\\],\"state\":\"fault\",\"response_ms\":null\\}\n",
             "the device went away",
             1},
        // A watch whose lines cannot be printed ends at the first one.
        Case{"StandardOutputFullEndsTheWatch",
             {},
             0,
             {"watch", "--interval", "50ms", "--count", "5"},
             1,
             "",
             "cannot write to standard output: No space left on device",
             1,
             StdOut::Full},
        // Every reply 850 ms after its request, the third 1175 ms: later
        // than the timeout and a quiet wait of one timeout, but within the
        // timeout and the 850 ms the first late reply took, which the quiet
        // waits last from then on. So it is seen as late, not taken for the
        // retry's answer. (Each figure is well off the edges it is between;
        // the late time said is measured, so 850 rather than a round 800
        // that may be said as 799.)
        Case{"ALateReplyLengthensTheQuietWait",
             {"--delay", "850", "--late-reply", "3", "--late-by", "325"},
             0,
             {"watch", "--interval", "50ms", "--count", "2", "--json", "--retries", "1"},
             3,
             "(\\{\"time\":\"TIME\",\"address\":1,\"temperature\":null,\"humidity\":null,"
             "\"raw\":\\[null,null\\],\"state\":\"no_reply\",\"response_ms\":null\\}\n){2}",
             "replies arrive after the timeout (about 8\nno reply within 500 ms, 2 attempts\nno "
             "reply within 500 ms, 2 attempts",
             4}),
    [](const auto& p) { return std::string(p.param.name); });

// The address command asks at address 250 (its error names that address) and prints the address
// the sensor reports. Each set-address that succeeds logs two requests: the change, then a
// measurement at the new address that confirms it. Calibration words are the 16-bit two's
// complement of the hundredths: -80 gives 65536 − 80 = 0xFFB0. 65535 gives 0xFFFF, which the
// sensor reads as −1, so it applies -0.01. A humidity correction of 200 gives word 200, applied as
// 2.00. In SetAddressTaken, sensors at 1 and 7 give exit 6 unless --force is given.
INSTANTIATE_TEST_SUITE_P(
    DeviceCommands, CliCommand,
    ::testing::Values(
        Case{"AddressText", {"--address", "25"}, 0, {"address"}, 0, "address 25\n", "", 1},
        Case{"AddressJson",
             {"--address", "25"},
             0,
             {"address", "--json"},
             0,
             "\\{\"address\":25,\"response_ms\":\\d+\\}\n",
             ""},
        Case{"AddressCsv", {"--address", "25"}, 0, {"address", "--csv"}, 0, "address\n25\n", ""},
        Case{"AddressNoReply",
             {"--no-reply", "1"},
             0,
             {"address", "--timeout", "100ms", "--retries", "0"},
             3,
             "",
             "no valid reply from address 250 on LINK: no reply within 100 ms"},
        Case{"SetAddress",
             {},
             0,
             {"set-address", "1", "7"},
             0,
             "address changed from 1 to 7\naddress 7  temperature 25.00 °C  humidity 60.00 %RH  "
             "ok  \\d+ ms\n",
             "",
             2},
        Case{"SetAddressJson",
             {"--address", "3"},
             0,
             {"set-address", "3", "249", "--json"},
             0,
             "\\{\"time\":\"TIME\",\"address\":249,\"temperature\":25.00,\"humidity\":60.00,"
             "\"raw\":\\[2500,6000\\],\"state\":\"ok\",\"response_ms\":\\d+,\"old_address\":3\\}\n",
             ""},
        // A standard slave echoes from the address it was asked at.
        Case{"SetAddressEchoFromOld",
             {"--echo-from-old"},
             0,
             {"set-address", "1", "7"},
             0,
             "address changed from 1 to 7\naddress 7  temperature 25.00 °C  humidity 60.00 %RH  "
             "ok  \\d+ ms\n",
             "",
             2},
        // The sensor took the address, but its echo was lost: asking OLD
        // again goes unheard, and NEW answering shows the change made.
        Case{"SetAddressEchoLost",
             {"--no-reply", "2"},
             1,
             {"set-address", "1", "7", "--timeout", "100ms"},
             0,
             "address changed from 1 to 7\naddress 7  temperature 25.00 °C  humidity 60.00 %RH  "
             "ok  \\d+ ms\n",
             "the reply to the address change was lost, but address 7 answers: the change was made",
             3},
        Case{"SetAddressEchoAndNewSilent",
             {"--no-reply", "1"},
             0,
             {"set-address", "1", "7", "--timeout", "100ms", "--retries", "0"},
             3,
             "",
             "no reply to the address change from address 1 on LINK (no reply within 100 ms), and "
             "address 7 does not answer a measurement either: no reply within 100 ms",
             2},
        Case{"SetAddressTaken",
             {"--address", "1", "--address", "7"},
             0,
             {"set-address", "1", "7", "--timeout", "100ms"},
             6,
             "",
             "address 7 is already taken on LINK",
             1},
        Case{"SetAddressTakenForced",
             {"--address", "1", "--address", "7"},
             0,
             {"set-address", "1", "7", "--force"},
             0,
             "address changed from 1 to 7\naddress 7  temperature 25.00 °C  humidity 60.00 %RH  "
             "ok  \\d+ ms\n",
             "",
             2},
        Case{"SetAddressNobodyThere",
             {},
             0,
             {"set-address", "5", "7", "--timeout", "100ms", "--retries", "0"},
             3,
             "",
             "no reply to the address change from address 5 on LINK (no reply within 100 ms), and "
             "address 7 does not answer a measurement either: no reply within 100 ms",
             0},
        // The change is not sent again after a damaged echo (the sensor has
        // taken it and no longer hears OLD), the measurement at NEW decides.
        Case{"SetAddressDamagedEchoConfirmedAtNew",
             {"--bad-crc", "2"},
             1,
             {"set-address", "1", "7"},
             0,
             "address changed from 1 to 7\naddress 7  temperature 25.00 °C  humidity 60.00 %RH  "
             "ok  \\d+ ms\n",
             "",
             3},
        Case{"SetAddressDamagedEverything",
             {"--bad-crc", "1"},
             0,
             {"set-address", "1", "7"},
             3,
             "",
             "no valid reply from address 1 on LINK: reply with a bad CRC",
             4},
        Case{"CalibrateTemperature",
             {},
             0,
             {"calibrate", "temperature", "-80"},
             0,
             "temperature correction -80 hundredths \\(word FFB0\\) written, echoed by address "
             "1: the sensor adds -0.80 to its readings\n",
             "",
             1},
        // The word carries -65535 ... 65535 as the window writes it; the sensor
        // reads it as signed hundredths.
        Case{"CalibrateBeyondTheWord",
             {},
             0,
             {"calibrate", "temperature", "65535"},
             0,
             "temperature correction 65535 hundredths \\(word FFFF\\) written, echoed by address "
             "1: the sensor adds -0.01 to its readings\n",
             "",
             1},
        Case{"CalibrateHumidityJson",
             {"--address", "4"},
             0,
             {"calibrate", "humidity", "200", "--json"},
             0,
             "\\{\"correction\":\"humidity\",\"hundredths\":200,\"word\":200,\"address\":4,"
             "\"response_ms\":\\d+,\"applied\":2.00\\}\n",
             ""},
        Case{"CalibrateCsv",
             {},
             0,
             {"calibrate", "temperature", "-0.4", "--csv"},
             0,
             "correction,hundredths,word,address,applied\ntemperature,-0.4,0,1,0.00\n",
             ""},
        Case{"CalibrateShortReply",
             {"--short-reply", "1"},
             0,
             {"calibrate", "temperature", "5", "--timeout", "100ms", "--retries", "1"},
             3,
             "",
             "short reply (5 bytes), 2 attempts"}),
    [](const auto& p) { return std::string(p.param.name); });

// A scan logs one request for each answering sensor, not one for each address asked, so asking 1
// ... 20 with sensors at 3 and 17 logs 2. In these cases the second sensor reports 26.00 °C and
// 61.00 %RH. A damaged reply is asked again, so --retries 1 gives 2 requests. With --retries 2,
// address 2 takes 3 requests and address 3 takes 1, for 4 in all. A scan is a success once one
// intact sensor answers. In StandardOutputFull, the scan stops at the first sensor found, so only
// 1 request is logged.
INSTANTIATE_TEST_SUITE_P(
    Scan, CliCommand,
    ::testing::Values(
        Case{"TwoSensors",
             {"--address", "3", "--address", "17"},
             0,
             {"scan", "--from", "1", "--to", "20", "--timeout", "100ms"},
             0,
             "address 3  temperature 25.00 °C  humidity 60.00 %RH  ok  \\d+ ms\n"
             "address 17  temperature 26.00 °C  humidity 61.00 %RH  ok  \\d+ ms\n",
             "",
             2},
        Case{"Csv",
             {"--address", "3", "--address", "17"},
             0,
             {"scan", "--from", "3", "--to", "17", "--timeout", "100ms", "--csv"},
             0,
             kCsvHeader + "TIME,3,25.00,60.00,2500,6000,ok\nTIME,17,26.00,61.00,2600,6100,ok\n",
             ""},
        Case{"Json",
             {"--address", "5"},
             0,
             {"scan", "--from", "4", "--to", "6", "--timeout", "100ms", "--json"},
             0,
             "\\{\"time\":\"TIME\",\"address\":5,\"temperature\":25.00,\"humidity\":60.00,"
             "\"raw\":\\[2500,6000\\],\"state\":\"ok\",\"response_ms\":\\d+\\}\n",
             ""},
        Case{"Nobody",
             {"--address", "30"},
             0,
             {"scan", "--from", "1", "--to", "4", "--timeout", "50ms"},
             3,
             "",
             "no sensor answered on LINK at addresses 1 ... 4",
             0},
        // A damaged reply is asked for again, and a device that answers only
        // damaged replies is listed with its state.
        Case{"DamagedReplyAskedAgainAndListed",
             {"--address", "2", "--bad-crc", "1"},
             0,
             {"scan", "--from", "1", "--to", "3", "--timeout", "100ms", "--retries", "1"},
             3,
             "address 2  crc  reply with a bad CRC, 2 attempts\n",
             "no sensor answered intact (damaged replies from 2) on LINK at addresses 1 ... 3",
             2},
        Case{"BadCrcResponderBesideASensor",
             {"--address", "2", "--address", "3", "--bad-crc-at", "2"},
             0,
             {"scan", "--from", "1", "--to", "4", "--timeout", "100ms", "--retries", "2", "--json"},
             0,
             "\\{\"time\":\"TIME\",\"address\":2,\"temperature\":null,\"humidity\":null,"
             "\"raw\":\\[null,null\\],\"state\":\"crc\",\"response_ms\":\\d+\\}\n"
             "\\{\"time\":\"TIME\",\"address\":3,\"temperature\":26.00,\"humidity\":61.00,"
             "\"raw\":\\[2600,6100\\],\"state\":\"ok\",\"response_ms\":\\d+\\}\n",
             "",
             4},
        // Address 2 answers after the timeout, in address 3's wait: its reply
        // is said to be late, and 3 is not listed for it.
        Case{"LateReplyIsNotTheNextAddresss",
             {"--address", "2", "--delay", "150"},
             0,
             {"scan", "--from", "1", "--to", "4", "--timeout", "100ms", "--retries", "1"},
             3,
             "",
             "address 2 answers after the timeout: its reply came about \nno sensor answered on "
             "LINK at addresses 1 ... 4",
             1},
        // The default timeout at 9600 baud (88 ms) finds a sensor that takes
        // 50 ms to answer and then paces its reply at the line's speed, asked
        // once.
        Case{"DefaultTimeoutFindsASensorAnswering50msLate",
             {"--address", "3", "--delay", "50", "--pace"},
             0,
             {"scan", "--baud", "9600", "--from", "1", "--to", "5", "--verbose"},
             0,
             "address 3  temperature 25.00 °C  humidity 60.00 %RH  ok  \\d+ ms\n",
             "scan: each address is asked with a timeout of 88 ms at 9600 baud",
             1},
        // A sensor slower than the default timeout answers in a later
        // address's wait: it is asked again with the long timeout and listed.
        Case{"LateSensorAskedAgainWithTheLongTimeout",
             {"--address", "3", "--delay", "150", "--pace"},
             0,
             {"scan", "--baud", "9600", "--from", "1", "--to", "6"},
             0,
             "address 3  temperature 25.00 °C  humidity 60.00 %RH  ok  \\d+ ms\n",
             "was asked; asked again with 500 ms",
             2},
        // At 600 baud the reply takes 150 ms on the line: begun 280 ms after
        // the request, it is partial at the scan's 354 ms and whole within
        // the long timeout it is asked again with.
        Case{"PartialAnswerAskedAgainWithTheLongTimeout",
             {"--baud", "600", "--address", "2", "--delay", "280", "--pace"},
             0,
             {"scan", "--baud", "600", "--from", "1", "--to", "3"},
             0,
             "address 2  temperature 25.00 °C  humidity 60.00 %RH  ok  \\d+ ms\n",
             "replies arrive after the scan's timeout",
             2},
        Case{"StandardOutputFull",
             {"--address", "2", "--address", "3"},
             0,
             {"scan", "--from", "1", "--to", "5", "--timeout", "50ms"},
             1,
             "",
             "cannot write to standard output: No space left on device",
             1,
             StdOut::Full}),
    [](const auto& p) { return std::string(p.param.name); });

// Reads standard output until the header and two rows have arrived, then sends SIGINT. The watch
// must exit normally with status 0 after finishing its current row, and every row must be a
// healthy reading.
TEST(CliWatch, InterruptEndsAfterACompleteLine)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QProcess watch;
    StartCli(watch, {"watch", "--port", line.Link(), "--interval", "100ms", "--csv"});
    QByteArray out;
    // The state check ends the loop if the watch dies early. Otherwise waitForReadyRead would keep
    // returning at once with nothing to read.
    while (out.count('\n') < 3 && watch.state() == QProcess::Running) {
        watch.waitForReadyRead(60000);
        out += watch.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    ASSERT_TRUE(watch.waitForFinished(60000));
    out += watch.readAllStandardOutput();
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.exitCode(), 0) << watch.readAllStandardError().toStdString();
    // If the output ends with a newline, the interrupt did not cut a row in half.
    ASSERT_TRUE(out.endsWith('\n')) << out.toStdString();
    const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    // The first line must be the header alone. Every later line is checked against the healthy-row
    // pattern.
    EXPECT_EQ(lines.front() + "\n", kCsvHeader);
    for (const QString& l : lines.mid(1)) {
        EXPECT_TRUE(
            QRegularExpression("^" + kTime + ",1,25.00,60.00,2500,6000,ok$").match(l).hasMatch())
            << l.toStdString();
    }
}

// Waits until the first JSON line (address 1) is printed, then interrupts. The scan must exit with
// 130, keep the one result it printed, and report where it stopped.
TEST(CliScan, InterruptStopsAtTheNextAddressAndKeepsWhatWasFound)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QProcess scan;
    // To its end this would take over two minutes: 248 silent addresses.
    StartCli(scan, {"scan", "--port", line.Link(), "--timeout", "500ms", "--json"});
    QByteArray out;
    // The loop stops once a whole line has arrived or the process has ended.
    while (!out.contains('\n') && scan.state() == QProcess::Running) {
        scan.waitForReadyRead(60000);
        out += scan.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(scan.processId()), SIGINT);
    ASSERT_TRUE(scan.waitForFinished(60000));
    out += scan.readAllStandardOutput();
    // 130 is the status for a stop by signal, in contrast to the 0 that
    // InterruptEndsAfterACompleteLine expects from a watch.
    EXPECT_EQ(scan.exitCode(), 130);
    EXPECT_EQ(out.count('\n'), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("\"address\":1,")) << out.toStdString();
    // In address 2's wait (its request written) or between two addresses.
    const QString err = QString::fromUtf8(scan.readAllStandardError());
    // The three alternatives cover a stop during address 2's wait, a stop right before address 2,
    // and a stop between two later addresses.
    EXPECT_TRUE(QRegularExpression("scan stopped (at address 2 before its reply: addresses 1 ... 2 "
                                   "were|before address 2: address 1 was|before address \\d+: "
                                   "addresses 1 ... \\d+ were) asked")
                    .match(err)
                    .hasMatch())
        << err.toStdString();
}

// A stop asked for while a request waits for its reply ends the command at
// once, not after the timeout of each attempt (a minute each here).
struct StopCase
{
    // Names the case in test output, through PrintTo.
    const char* name;
    QStringList args;  // after the command's --port
    // This signal is sent once the request is on the line.
    int signal;
    // The exit status expected after the signal.
    int exit;
    // Text that standard error must contain, possibly across more than one line.
    QString err;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliStop : public ::testing::TestWithParam<StopCase>
{
};

// Every case asks address 9 with a one-minute timeout, and the simulator's sensor logs that
// request as not its own. The signal goes out as soon as that log entry appears. The 30 s bound on
// the exit is shorter than one attempt's timeout, so passing shows the wait was cut short. The
// exit must still be normal, and no output is allowed.
TEST_P(CliStop, ARequestInFlightEndsAtOnce)
{
    const StopCase& c = GetParam();
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QStringList args = c.args;
    args.insert(1, "--port");
    args.insert(2, line.Link());
    QProcess cli;
    StartCli(cli, args);
    // The request is on the line once the sensor has heard (and ignored) it.
    ASSERT_TRUE(line.sim.WaitForLog("ignored, not for this sensor", 1, 30000));
    ::kill(static_cast<pid_t>(cli.processId()), c.signal);
    // The process is allowed 30 s to end, well short of the one-minute timeout.
    ASSERT_TRUE(cli.waitForFinished(30000)) << "still waiting for its reply";
    // A normal exit means the program handled the signal and chose its own status instead of being
    // killed by it.
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), c.exit);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
    EXPECT_EQ(cli.readAllStandardOutput(), "");
}

// SIGTERM ends a watch with the same 130 that SIGINT gives. In ScanOnCtrlC the expected text spans
// the stop message and the final line that starts with the program name.
INSTANTIATE_TEST_SUITE_P(
    Signals, CliStop,
    ::testing::Values(StopCase{"ReadOnCtrlC",
                               {"read", "--address", "9", "--timeout", "1m"},
                               SIGINT,
                               130,
                               "stopped before the answer came"},
                      StopCase{"WatchOnSigterm",
                               {"watch", "--address", "9", "--timeout", "1m", "--retries", "0"},
                               SIGTERM,
                               130,
                               "stopped before the answer came"},
                      // Address 9's request was on the line: it was asked.
                      StopCase{"ScanOnCtrlC",
                               {"scan", "--from", "9", "--to", "20", "--timeout", "1m"},
                               SIGINT,
                               130,
                               "scan stopped at address 9 before its reply: address 9 was asked\n"
                               "tq2296e-cli: no sensor answered on "},
                      StopCase{"SetAddressOnCtrlC",
                               {"set-address", "1", "9", "--timeout", "1m"},
                               SIGINT,
                               130,
                               "stopped before the answer came"}),
    [](const auto& p) { return std::string(p.param.name); });

// Stopped after address 1 answered: the message names the addresses asked,
// not the whole range.
TEST(CliScan, InterruptNamesTheAddressesAsked)
{
    // The only sensor is at address 30, so every earlier address is asked and logged as ignored.
    // That makes the log count show how many addresses were asked.
    SimLine line;
    ASSERT_TRUE(line.Start({"--address", "30"})) << line.sim.Error().toStdString();
    QProcess scan;
    StartCli(scan, {"scan", "--port", line.Link(), "--timeout", "200ms"});
    // Address 3 has been asked once the sensor ignored three requests.
    ASSERT_TRUE(line.sim.WaitForLog("ignored, not for this sensor", 3, 30000));
    ::kill(static_cast<pid_t>(scan.processId()), SIGINT);
    ASSERT_TRUE(scan.waitForFinished(30000));
    EXPECT_EQ(scan.exitCode(), 130);
    const QString err = QString::fromUtf8(scan.readAllStandardError());
    // Stopped in an address's wait, that address was asked; between two,
    // the one before.
    const QRegularExpression asked(
        "scan stopped (at address (\\d+) before its reply|before address (\\d+)): addresses 1 "
        "... (\\d+) were asked\n"
        ".*no sensor answered on \\S+ at addresses 1 ... (\\d+)\n$");
    const auto m = asked.match(err);
    ASSERT_TRUE(m.hasMatch()) << err.toStdString();
    const int last = m.captured(4).toInt();
    if (!m.captured(2).isEmpty()) {
        EXPECT_EQ(m.captured(2).toInt(), last);
    } else {
        EXPECT_EQ(m.captured(3).toInt(), last + 1);
    }
    EXPECT_EQ(m.captured(5).toInt(), last);
    // Being below 249 shows the scan was stopped before the end of its range.
    EXPECT_LT(last, 249);
    // Every address named as asked had its request on the line, and no other.
    line.sim.WaitForLog("ignored, not for this sensor", last);
    // The number of ignored requests in the log must equal the last address named as asked, so the
    // message names neither more nor fewer addresses than were sent.
    EXPECT_EQ(line.sim.LogCount("ignored, not for this sensor"), last)
        << line.sim.Log().toStdString();
}

// /dev/null and a new empty regular file can both be opened but are not serial devices. Both must
// give exit 4 and exactly one message saying so.
TEST(CliPort, AFileThatIsNoSerialDeviceIsSaidToBeOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath("plain");
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    for (const QString& device : {QStringLiteral("/dev/null"), plain}) {
        const CliResult r = RunCli({"read", "--port", device});
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.err, "tq2296e-cli: cannot open " + device + ": not a serial device\n");
    }
}

TEST(CliUsage, Version)
{
    // The version can be asked for on its own or after a command. Both must print exactly one line
    // of three dotted numbers and exit 0.
    for (const QStringList& args : {QStringList{"--version"}, QStringList{"read", "--version"}}) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(
            QRegularExpression("^tq2296e-cli \\d+\\.\\d+\\.\\d+\n$").match(r.out).hasMatch())
            << r.out.toStdString();
    }
}

TEST(CliPort, ADevicePathRelativeToTheWorkingFolder)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    QProcess read;
    // The working folder is the SimLine's temporary folder, so "./COM1" resolves to the link
    // there.
    read.setWorkingDirectory(line.Folder());
    // "COM1" alone would be a COM number; a relative path names a file.
    StartCli(read, {"read", "--port", "./COM1"});
    ASSERT_TRUE(read.waitForFinished(60000));
    EXPECT_EQ(read.exitCode(), 0) << read.readAllStandardError().toStdString();
    EXPECT_TRUE(read.readAllStandardOutput().contains("25.00"));
}

TEST(CliPort, ADeviceThatIsNotThereIsNamed)
{
    // Opening a path that does not exist gives exit 4, and the message carries the system's error
    // text.
    const CliResult r = RunCli({"read", "--port", "/dev/tq2296e-no-such-device"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err,
              "tq2296e-cli: cannot open /dev/tq2296e-no-such-device: No such file or "
              "directory\n");
}

TEST(CliUsage, BadInputIsRefusedAndNothingIsSent)
{
    SimLine line;
    ASSERT_TRUE(line.Start()) << line.sim.Error().toStdString();
    const QString port = line.Link();
    // Each entry pairs a command line with text that its single error line must contain.
    const struct
    {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"read", "--port", port, "--address", "0"}, "--address: '0' is not an address"},
        {{"read", "--port", port, "--address", "250"}, "--address: '250' is not an address"},
        {{"read", "--port", port, "--address", "x"}, "--address: 'x' is not an address"},
        {{"read", "--port", port, "--timeout", "500"}, "--timeout: '500' is not a duration"},
        {{"read", "--port", port, "--timeout", "25h"},
         "--timeout: '25h' is longer than the longest duration, 24h"},
        {{"read", "--port", port, "--timeout", "999h"},
         "--timeout: '999h' is longer than the longest duration, 24h"},
        {{"watch", "--port", port, "--interval", "1441m"},
         "--interval: '1441m' is longer than the longest duration, 24h"},
        {{"read", "--port", port, "--timeout", "5ms"},
         "--timeout: 5 ms is shorter than a request takes on the line at 9600 baud; give at least "
         "9ms (see tq2296e-cli read --help)"},
        {{"read", "--port", port, "--address", "1", "--address", "2"},
         "--address is given more than once (see tq2296e-cli read --help)"},
        {{"watch", "--port", port, "--count", "1", "--count", "2"}, "--count is given more"},
        {{"set-address", "--port", port, "3", "3"}, "OLD and NEW are the same address"},
        {{"read", "--port", port, "--retries", "-1"}, "--retries: '-1' is not a number"},
        {{"read", "--port", port, "--baud", "fast"}, "--baud: 'fast' is not a line speed"},
        {{"read", "--port", port, "--json", "--csv"}, "--json and --csv exclude each other"},
        {{"scan", "--port", port, "--colour"},
         "Unknown option 'colour'. (see tq2296e-cli scan --help)"},
        {{"read", "--port", port, "--interval", "1s"},
         "Unknown option 'interval'. (see tq2296e-cli read --help)"},
        {{"read", "--port", port, "extra"}, "read takes no arguments"},
        {{"read", "--port", "COM0"}, "--port: COM0 is not a port"},
        {{"watch", "--port", port, "--interval", "0ms"}, "--interval: '0ms' is not a duration"},
        {{"watch", "--port", port, "--count", "many"}, "--count: 'many' is not a number"},
        {{"set-address", "--port", port, "1", "250"}, "'250' is not an address 1 ... 249"},
        {{"set-address", "--port", port, "0", "5"}, "'0' is not an address 1 ... 249"},
        {{"set-address", "--port", port, "1"}, "set-address takes the arguments OLD NEW"},
        {{"calibrate", "--port", port, "pressure", "5"}, "'pressure' is neither"},
        {{"calibrate", "--port", port, "temperature", "65536"}, "'65536' is not a correction"},
        {{"calibrate", "--port", port, "humidity", "-65536"}, "'-65536' is not a correction"},
        {{"calibrate", "--port", port, "humidity", "1,5"}, "'1,5' is not a correction"},
        {{"scan", "--port", port, "--from", "10", "--to", "5"}, "is not a range"},
        {{"scan", "--port", port, "--to", "250"}, "is not a range"},
    };
    // Each refused command line must exit 2 and print one line on standard error that starts with
    // the program name. Nothing may appear on standard output. A 5 ms timeout is refused because a
    // request takes at least 9 ms at 9600 baud. 1441m is refused because it is one minute more
    // than 24h.
    for (const auto& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        // Requiring exactly one newline in standard error rules out extra diagnostics or help text
        // after the reason.
        EXPECT_TRUE(r.err.startsWith("tq2296e-cli: ") && r.err.contains(c.reason) &&
                    r.err.count('\n') == 1)
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, "");
    }
    // One good request last: once its reply is logged, anything sent before
    // it would have been logged too.
    const CliResult ok = RunCli({"read", "--port", port});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    // Waiting for the reply entry ensures the log has been read at least as far as this request.
    ASSERT_TRUE(line.sim.WaitForLog("reply "));
    // A single logged request means none of the refused command lines sent anything on the line.
    EXPECT_EQ(line.sim.LogCount("request "), 1) << line.sim.Log().toStdString();
}

TEST(CliUsage, HelpForTheProgramAndEachCommand)
{
    // The top-level help must list each command on its own line, indented by two spaces.
    const CliResult all = RunCli({"--help"});
    EXPECT_EQ(all.exitCode, 0);
    // For each command, its help must exit 0 and show a usage line with [options]. It must have no
    // separate Arguments section and no trailing space at the end of the first line, and it must
    // mention --port.
    for (const char* command : {"read", "watch", "address", "set-address", "calibrate", "scan"}) {
        EXPECT_TRUE(all.out.contains(QStringLiteral("\n  %1 ").arg(command))) << command;
        const CliResult one = RunCli({command, "--help"});
        EXPECT_EQ(one.exitCode, 0) << command;
        EXPECT_TRUE(one.out.contains(QStringLiteral("tq2296e-cli %1 [options]").arg(command)))
            << one.out.toStdString();
        // The arguments are in the usage line; no list of them follows.
        EXPECT_FALSE(one.out.contains("Arguments:")) << one.out.toStdString();
        // section('\n', 0, 0) takes the first line of the help, which is the usage line.
        EXPECT_FALSE(one.out.section('\n', 0, 0).endsWith(' ')) << one.out.toStdString();
        EXPECT_TRUE(one.out.contains("--port")) << command;
    }
    // The arguments of set-address appear in its usage line as OLD NEW.
    EXPECT_TRUE(RunCli({"set-address", "--help"})
                    .out.startsWith("Usage: tq2296e-cli set-address [options] OLD NEW\n"));
    // These options are checked only in the help of the commands that list them.
    EXPECT_TRUE(RunCli({"watch", "--help"}).out.contains("--prometheus"));
    EXPECT_TRUE(RunCli({"scan", "--help"}).out.contains("--from"));
}

}  // namespace
