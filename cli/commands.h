#pragma once

#include <QString>
#include <QStringList>

namespace tq::cli {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kBadUsage = 2;
inline constexpr int kNoValidReply = 3;
inline constexpr int kPortNotOpened = 4;
inline constexpr int kSensorFault = 5;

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
    int timeoutMs = 500;
    int retries = 2;
    Format format = Format::Text;
    int intervalMs = 1000;
    int count = 0;  // 0: until interrupted
    QString prometheus;
    int from = 1;
    int to = 249;
    bool verbose = false;  // say what the line does with the settings asked for
};

// Runs the command; returns the exit status. Messages go to standard error.
int Run(const Invocation& inv);

// Makes SIGINT and SIGTERM end a watch after its current line.
void InstallStopSignals();

}  // namespace tq::cli
