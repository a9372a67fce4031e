// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

namespace tq::cli {

// One sensor the monitor polls: where it is, how often, and what it is called
// in the outputs.
struct SensorConfig
{
    QString name;  // [sensor NAME]: letters, digits, '_' and '-' (topics, file names)
    int address = 1;
    int intervalMs = 10000;
    std::vector<std::pair<QString, QString>> labels;  // label.KEY = VALUE, in file order
};

// One serial line with the sensors on it, polled in turn.
struct LineConfig
{
    QString name;    // [line NAME]
    QString port;    // as written: COMn or a device path
    QString device;  // what it reaches
    int baud = 9600;
    int timeoutMs = 500;
    int retries = 2;
    std::vector<SensorConfig> sensors;
};

// Where the readings go; an empty field leaves that output out.
struct OutputsConfig
{
    QString prometheus;  // the textfile for node_exporter
    QString csvDir;      // a CSV file per sensor and day
    QString mqtt;        // mqtt://[user@]HOST[:PORT] or mqtts://...
    QString mqttPasswordFile;
    QString mqttPrefix = QStringLiteral("tq2296e");
    QString discoveryPrefix = QStringLiteral("homeassistant");  // empty: no discovery
    // The topic level of this run's own availability under the prefix: empty
    // for the monitor (PREFIX/availability), another for a watch beside it.
    QString mqttInstance;
    QString mqttCaFile;  // CA certificates for mqtts:// (empty: the system's)
};

struct MonitorConfig
{
    OutputsConfig outputs;
    std::vector<LineConfig> lines;
};

// A broker as an mqtt:// address names it.
struct MqttAddress
{
    QString host;
    int port = 1883;
    QString user;  // empty: no authentication
    bool tls = false;
};

// mqtt://[user@]HOST[:PORT] (1883) or mqtts://... (8883); nullopt with `why`
// set for anything else. A password in the address is refused: it would be
// seen in the process list and in the file's copies.
std::optional<MqttAddress> ParseMqttAddress(const QString& text, QString* why);

// The monitor's file, read and checked whole. On any fault, nullopt and
// `error` is one line naming the file, the line and the key
// ("monitor.conf:12: key 'address': 300 is not an address 1 ... 249").
std::optional<MonitorConfig> ReadMonitorConfig(const QString& path, QString* error);

// Addresses as watch --address takes them: "1,3,17", "1-12", "1-4,9"; in
// the order given, each once. nullopt for anything else.
std::optional<std::vector<int>> ParseAddressList(const QString& text);

// COMn as the window maps it, or a device path as it stands.
QString DeviceForPort(const QString& port);

}  // namespace tq::cli
