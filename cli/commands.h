// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tq::cli {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kOutputFailed = 1;  // standard output or an output file could not be written
inline constexpr int kBadUsage = 2;
inline constexpr int kNoValidReply = 3;
inline constexpr int kPortNotOpened = 4;
inline constexpr int kSensorFault = 5;
inline constexpr int kAddressTaken = 6;   // set-address: NEW answers already
inline constexpr int kInterrupted = 130;  // Ctrl-C or SIGTERM before the answer

enum class Format
{
    Text,
    Json,
    Csv,
};

// Everything the command line chose, checked.
struct Invocation
{
    QString command;
    QStringList arguments;  // the command's own positional arguments
    QString port;           // as given: COMn, a device path or a network address
    QString device;         // the device or network address it reaches
    int baud = 9600;
    int address = 1;
    int timeoutMs = 500;        // the long timeout: every request's, and a scan's second ask
    bool timeoutGiven = false;  // --timeout given: a scan's first ask waits it too
    int retries = 2;
    Format format = Format::Text;
    int intervalMs = 1000;
    int count = 0;  // 0: until interrupted
    QString prometheus;
    int from = 1;
    int to = 249;
    bool force = false;    // set-address: change even when NEW answers
    bool verbose = false;  // say what the line does with the settings asked for
    // watch: the sensors of the line, polled in turn each round (--address
    // 1,3,17 or 1-12); empty for the one at `address`.
    std::vector<int> addresses;
    QString mqtt;  // watch: mqtt://[user@]HOST[:PORT]
    QString mqttPasswordFile;
    QString mqttCaFile;  // watch: CA certificates for mqtts://
    QString csvDir;      // watch: a CSV file per sensor and day
};

// Runs the command; returns the exit status. Messages go to standard error.
int Run(const Invocation& inv);

// Writes `text` to standard output at once. A write that fails is said once
// on standard error, and every later one is dropped.
bool WriteOut(const QString& text);
// Flushes standard output: kOutputFailed when it or any write to it failed,
// else `status`.
int FinishOutput(int status);
// Holds a standard descriptor the caller closed (`>&-`) on /dev/null before
// anything is opened, so that no file opened later (the serial device) takes
// its number and gets what is printed; standard output is held read-only, so
// that writing to it fails and is said.
void HoldClosedStandardDescriptors();

// Makes SIGINT and SIGTERM end any wait on the line or between readings at
// once; a line being written is finished first.
void InstallStopSignals();

}  // namespace tq::cli
