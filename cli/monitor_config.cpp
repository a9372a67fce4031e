// SPDX-License-Identifier: GPL-3.0-or-later
//
// The monitor's file is an INI file read by hand rather than through
// QSettings: QSettings forgets where a value came from, so it could not name
// the line of a bad value, and it merges a repeated section or key silently,
// where an admin who pasted a sensor twice must be told. The format is the
// plain one (sections, `key = value`, `#` or `;` comments), so any INI
// habit works.
#include "cli/monitor_config.h"

#include <algorithm>
#include <map>
#include <set>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include "cli/prometheus.h"
#include "cli/values.h"
#include "link/com_numbers.h"
#include "link/port_listing.h"
#include "link/settings_place.h"
#include "protocol/requests.h"

namespace tq::cli {

namespace {

// A raw value together with the file line it came from, so that pass 2 can name that line when the
// value turns out to be bad.
struct Entry
{
    QString value;
    int line = 0;
};

// One bracketed header and the keys under it. `kind` is one of three words and `name` stays empty
// for [monitor]. The entries are kept as a vector in file order rather than a map, so that a
// repeated key can be caught and reported.
struct Section
{
    QString kind;  // monitor, line, sensor
    QString name;
    int line = 0;
    std::vector<std::pair<QString, Entry>> entries;
};

// Builds "path:line: ..." messages into the caller's error string, which it does not own and which
// must outlive it. It returns nullopt so that a check can report and leave in a single `return
// fault.At(...)`.
class Fault
{
public:
    Fault(QString path, QString* error) : path_(std::move(path)), error_(error) {}

    std::nullopt_t At(int line, const QString& key, const QString& what) const
    {
        *error_ = key.isEmpty()
                      ? QStringLiteral("%1:%2: %3").arg(path_).arg(line).arg(what)
                      : QStringLiteral("%1:%2: key '%3': %4").arg(path_).arg(line).arg(key, what);
        return std::nullopt;
    }

private:
    QString path_;
    QString* error_;
};

// Anchored, so the whole name must be 1 to 64 letters, digits, '_' or '-'. A space or any other
// character fails. The regex is static and built once.
bool ValidName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(name).hasMatch();
}

// A label starts with a letter or '_' and has at most 64 characters. Names starting with "__" and
// the four names port, address, name and reason are refused, as the error at the label key says.
bool ValidLabel(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,63}$"));
    return re.match(name).hasMatch() && !name.startsWith(QLatin1String("__")) &&
           name != QLatin1String("port") && name != QLatin1String("address") &&
           name != QLatin1String("name") && name != QLatin1String("reason");
}

// Shared by every duration key; the message quotes the bad value and then appends this text.
const QString kDurationHelp = QStringLiteral("is not a duration such as 200ms, 1s or 5m");

}  // namespace

std::optional<MqttAddress> ParseMqttAddress(const QString& text, QString* why)
{
    // StrictMode makes QUrl refuse malformed input instead of repairing it, so isValid below
    // catches it.
    const QUrl url(text, QUrl::StrictMode);
    MqttAddress a;
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))) {
        *why = QStringLiteral("'%1' is not an address mqtt://[user@]HOST[:PORT]").arg(text);
        return std::nullopt;
    }
    if (!url.password().isEmpty()) {
        *why = QStringLiteral(
            "the password does not belong in the address; give it in a file "
            "or in TQ2296E_MQTT_PASSWORD");
        return std::nullopt;
    }
    if (url.host().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")) ||
        url.hasQuery() || url.hasFragment()) {
        *why = QStringLiteral("'%1' is not an address mqtt://[user@]HOST[:PORT]").arg(text);
        return std::nullopt;
    }
    a.tls = scheme == QLatin1String("mqtts");
    a.host = url.host();
    // QUrl::port returns the given default when the address has no port: 8883 for mqtts, 1883 for
    // mqtt.
    a.port = url.port(a.tls ? 8883 : 1883);
    a.user = url.userName();
    return a;
}

// Takes comma-separated items, each a single address or a lo-hi range, within the protocol's
// address bounds. Example: "1,3-5" gives [1,3,4,5]. "5-3" fails because lo > hi, "3,2-4" fails
// because 3 comes twice, and "1-2-3" fails because it has three ends.
std::optional<std::vector<int>> ParseAddressList(const QString& text)
{
    std::vector<int> out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        if (ends.size() > 2) {
            return std::nullopt;
        }
        // For a single number `ends` has one element, so front and back are the same value and the
        // range holds just that address.
        const auto lo =
            ParseWhole(ends.front(), protocol::kLowestAddress, protocol::kHighestAddress);
        const auto hi =
            ParseWhole(ends.back(), protocol::kLowestAddress, protocol::kHighestAddress);
        if (!lo || !hi || *lo > *hi) {
            return std::nullopt;
        }
        for (int a = *lo; a <= *hi; ++a) {
            if (std::find(out.begin(), out.end(), a) != out.end()) {
                return std::nullopt;
            }
            out.push_back(a);
        }
    }
    return out;
}

// "COMn" in any case is looked up through link::ComNumbers, built from the settings folder beside
// the executable and the default port listing. The result is the device that Reach gives for n.
// Any other text is taken as a device path as it stands.
QString DeviceForPort(const QString& port)
{
    static const QRegularExpression com(QStringLiteral("^COM([0-9]{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = com.match(port); m.hasMatch()) {
        const QString settingsDir = link::SettingsDirFor(QCoreApplication::applicationDirPath());
        return link::ComNumbers(settingsDir, link::DefaultPortListing())
            .Reach(m.captured(1).toInt())
            .device;
    }
    return port;
}

// Works in two passes. Pass 1 splits the file into sections and keys, checking syntax and
// duplicates. Pass 2 reads the values: [monitor] first, so the default interval is known whatever
// the file order; then every line, so a sensor may name a line defined further down; then the
// sensors. The first fault writes `error` (not null) and returns nullopt.
std::optional<MonitorConfig> ReadMonitorConfig(const QString& path, QString* error)
{
    const Fault fault(path, error);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read the file: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // The error is checked after readAll, so a read that fails midway is reported instead of a
    // truncated file being parsed.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: cannot read the file: %2").arg(path, file.errorString());
        return std::nullopt;
    }

    // Pass 1: sections and their keys, with their lines.
    std::vector<Section> sections;
    std::set<QString> seen;
    // Used by the "no sensor" message so that it points at the end of the content. It stays 1 for
    // a file with only blanks and comments.
    int lastLine = 1;  // the last line with anything on it
    // Splits on '\n' only; the '\r' of a CRLF file is removed by trimmed() below.
    const QList<QByteArray> rows = bytes.split('\n');
    for (int i = 0; i < rows.size(); ++i) {
        const int lineNo = i + 1;
        const QString row = QString::fromUtf8(rows[i]).trimmed();
        // A comment must fill the whole line. A '#' or ';' after a value stays part of the value.
        if (row.isEmpty() || row.startsWith(QLatin1Char('#')) || row.startsWith(QLatin1Char(';'))) {
            continue;
        }
        lastLine = lineNo;
        if (row.startsWith(QLatin1Char('['))) {
            if (!row.endsWith(QLatin1Char(']'))) {
                return fault.At(lineNo, {}, QStringLiteral("a section header ends with ']'"));
            }
            // The inner text is simplified first, so "[ sensor   t1 ]" still gives the words
            // sensor and t1. "[sensor a b]" gives the name "a b", which ValidName then refuses.
            const QStringList words =
                row.mid(1, row.size() - 2).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            Section s;
            s.line = lineNo;
            // "[monitor x]" has two words and falls through to the unknown-section message.
            if (words.size() == 1 && words[0] == QLatin1String("monitor")) {
                s.kind = words[0];
            } else if (words.size() >= 2 &&
                       (words[0] == QLatin1String("line") || words[0] == QLatin1String("sensor"))) {
                // A name with a space is a bad name, not an unknown section.
                s.kind = words[0];
                s.name = words.mid(1).join(QLatin1Char(' '));
                if (!ValidName(s.name)) {
                    return fault.At(lineNo, {},
                                    QStringLiteral("'%1' is not a name (letters, digits, '_' and "
                                                   "'-', up to 64)")
                                        .arg(s.name));
                }
            } else {
                return fault.At(lineNo, {},
                                QStringLiteral("unknown section '%1' (there are [monitor], "
                                               "[line NAME] and [sensor NAME])")
                                    .arg(row));
            }
            // For [monitor] the id is "monitor " with an empty name, so a second [monitor] is
            // caught. A line and a sensor may share a name because their kinds differ.
            const QString id = s.kind + QLatin1Char(' ') + s.name;
            if (!seen.insert(id).second) {
                return fault.At(lineNo, {}, QStringLiteral("section %1 is there twice").arg(row));
            }
            sections.push_back(s);
            continue;
        }
        const qsizetype eq = row.indexOf(QLatin1Char('='));
        // This catches a row with no '=' (-1) and one whose key would be empty ('=' first). The
        // split is at the first '=', so a value may itself contain '=' and may be empty.
        if (eq <= 0) {
            return fault.At(lineNo, {}, QStringLiteral("'%1' is not 'key = value'").arg(row));
        }
        const QString key = row.left(eq).trimmed();
        const QString value = row.mid(eq + 1).trimmed();
        // Keys above the first header are refused rather than put into a default section.
        if (sections.empty()) {
            return fault.At(lineNo, key, QStringLiteral("comes before any section"));
        }
        auto& entries = sections.back().entries;
        // A linear scan within the current section. The message names the line where the key was
        // first given.
        for (const auto& [k, e] : entries) {
            if (k == key) {
                return fault.At(lineNo, key,
                                QStringLiteral("given twice (first on line %1)").arg(e.line));
            }
        }
        entries.push_back({key, {value, lineNo}});
    }

    // Pass 2: the values.
    MonitorConfig config;
    // Used for every sensor without its own interval, unless [monitor] sets `interval`.
    int defaultIntervalMs = 10000;
    // `lineIndex` maps a line name to its position in config.lines. `portLine` maps port text, as
    // written, to the file line of its port key, so that a clash can name the earlier line.
    std::map<QString, std::size_t> lineIndex;
    std::map<QString, int> portLine;
    std::vector<std::pair<const Section*, const Entry*>> sensorSections;  // with their line key
    // Reports through `fault` but returns bool, so each caller returns nullopt itself. `*out` is
    // left unchanged on failure.
    const auto duration = [&](const Entry& e, const QString& key, int* out) -> bool {
        const auto d = ParseDurationMs(e.value);
        if (!d) {
            fault.At(e.line, key, QStringLiteral("'%1' %2").arg(e.value, kDurationHelp));
            return false;
        }
        *out = *d;
        return true;
    };
    // This loop handles only [monitor], of which pass 1 allows at most one.
    for (const Section& s : sections) {
        if (s.kind == QLatin1String("monitor")) {
            OutputsConfig& o = config.outputs;
            for (const auto& [key, e] : s.entries) {
                // Paths as the watch's options are checked: the textfile is
                // replaced by a rename, which must not put a file in place
                // of a device, a pipe or a folder.
                if (key == QLatin1String("prometheus")) {
                    // An empty value skips the path check and is stored empty.
                    if (!e.value.isEmpty()) {
                        if (const QString why = PrometheusPathProblem(e.value); !why.isEmpty()) {
                            return fault.At(e.line, key, why);
                        }
                    }
                    o.prometheus = e.value;
                } else if (key == QLatin1String("csv-dir")) {
                    if (!e.value.isEmpty()) {
                        if (const QString why = CsvFolderProblem(e.value); !why.isEmpty()) {
                            return fault.At(e.line, key, why);
                        }
                    }
                    o.csvDir = e.value;
                } else if (key == QLatin1String("mqtt")) {
                    QString why;
                    // Parsed here only as a check; the text is stored as written.
                    if (!ParseMqttAddress(e.value, &why)) {
                        return fault.At(e.line, key, why);
                    }
                    o.mqtt = e.value;
                } else if (key == QLatin1String("mqtt-password-file")) {
                    o.mqttPasswordFile = e.value;
                } else if (key == QLatin1String("mqtt-cafile")) {
                    o.mqttCaFile = e.value;
                } else if (key == QLatin1String("mqtt-prefix")) {
                    // One or more segments of letters, digits, '_' or '-' joined by single '/'. No
                    // leading, trailing or doubled slash, and never empty. discovery-prefix below
                    // has the same form but also accepts empty.
                    static const QRegularExpression re(
                        QStringLiteral("^[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*$"));
                    if (!re.match(e.value).hasMatch()) {
                        return fault.At(e.line, key,
                                        QStringLiteral("'%1' is not a topic prefix such as "
                                                       "tq2296e or site/tq2296e")
                                            .arg(e.value));
                    }
                    o.mqttPrefix = e.value;
                } else if (key == QLatin1String("discovery-prefix")) {
                    static const QRegularExpression re(
                        QStringLiteral("^([A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*)?$"));
                    if (!re.match(e.value).hasMatch()) {
                        return fault.At(e.line, key,
                                        QStringLiteral("'%1' is not a topic prefix (empty: no "
                                                       "discovery)")
                                            .arg(e.value));
                    }
                    o.discoveryPrefix = e.value;
                } else if (key == QLatin1String("interval")) {
                    // Writes straight into the default that the sensors take later.
                    if (!duration(e, key, &defaultIntervalMs)) {
                        return std::nullopt;
                    }
                } else {
                    return fault.At(e.line, key, QStringLiteral("unknown key in [monitor]"));
                }
            }
        }
    }
    // Lines are handled in file order, so their indexes follow the order of the [line] sections.
    for (const Section& s : sections) {
        if (s.kind != QLatin1String("line")) {
            continue;
        }
        LineConfig l;
        l.name = s.name;
        // Stays 0 without a port key, but the missing-port check below then returns first, naming
        // the section's own line.
        int portAt = 0;
        const Entry* baudKey = nullptr;
        const Entry* timeoutKey = nullptr;
        for (const auto& [key, e] : s.entries) {
            if (key == QLatin1String("port")) {
                if (e.value.isEmpty()) {
                    return fault.At(e.line, key, QStringLiteral("needs COMn or a device path"));
                }
                l.port = e.value;
                portAt = e.line;
            } else if (key == QLatin1String("baud")) {
                // Accepts 50 to 4,000,000; anything else, including non-numbers, is refused.
                const auto b = ParseWhole(e.value, 50, 4'000'000);
                if (!b) {
                    return fault.At(e.line, key,
                                    QStringLiteral("'%1' is not a line speed").arg(e.value));
                }
                l.baud = *b;
                baudKey = &e;
            } else if (key == QLatin1String("timeout")) {
                if (!duration(e, key, &l.timeoutMs)) {
                    return std::nullopt;
                }
                timeoutKey = &e;
            } else if (key == QLatin1String("retries")) {
                const auto r = ParseWhole(e.value, 0, 100);
                if (!r) {
                    return fault.At(e.line, key,
                                    QStringLiteral("'%1' is not a number 0 ... 100").arg(e.value));
                }
                l.retries = *r;
            } else {
                return fault.At(e.line, key,
                                QStringLiteral("unknown key in [line %1]").arg(s.name));
            }
        }
        // A port is required; baud, timeout and retries keep LineConfig's defaults when absent.
        if (l.port.isEmpty()) {
            return fault.At(s.line, QStringLiteral("port"),
                            QStringLiteral("missing in [line %1]").arg(s.name));
        }
        // As --timeout is checked: named at the timeout, or at the baud when
        // the default timeout is what is too short.
        if (const int least = MinimumTimeoutMs(l.baud); l.timeoutMs < least) {
            // Points at the timeout key when one was given, otherwise at the baud key, because the
            // default timeout is then what falls short for that speed.
            const Entry* at = timeoutKey ? timeoutKey : baudKey;
            return fault.At(at->line,
                            timeoutKey ? QStringLiteral("timeout") : QStringLiteral("baud"),
                            QStringLiteral("%1 ms is shorter than a request takes on the line at "
                                           "%2 baud; give at least %3ms")
                                .arg(l.timeoutMs)
                                .arg(l.baud)
                                .arg(least));
        }
        // The regex takes at most three digits, so "COM0" and "COM256" reach the range check and
        // are refused. "COM1000" does not match and is kept as a device path.
        static const QRegularExpression com(QStringLiteral("^COM([0-9]{1,3})$"),
                                            QRegularExpression::CaseInsensitiveOption);
        if (const auto m = com.match(l.port);
            m.hasMatch() && (m.captured(1).toInt() < 1 || m.captured(1).toInt() > 255)) {
            return fault.At(portAt, QStringLiteral("port"),
                            QStringLiteral("%1 is not a port COM1 ... COM255").arg(l.port));
        }
        // emplace fails when the same port text already belongs to a line. The message gives that
        // earlier line's port key line.
        if (const auto [it, fresh] = portLine.emplace(l.port, portAt); !fresh) {
            return fault.At(portAt, QStringLiteral("port"),
                            QStringLiteral("%1 is already the port of a line (line %2)")
                                .arg(l.port)
                                .arg(it->second));
        }
        // The index is taken before push_back, so it equals the new element's position.
        lineIndex[l.name] = config.lines.size();
        config.lines.push_back(l);
    }
    std::set<QString> sensorNames;
    for (const Section& s : sections) {
        if (s.kind != QLatin1String("sensor")) {
            continue;
        }
        SensorConfig c;
        c.name = s.name;
        c.intervalMs = defaultIntervalMs;
        const Entry* lineKey = nullptr;
        const Entry* addressKey = nullptr;
        for (const auto& [key, e] : s.entries) {
            if (key == QLatin1String("line")) {
                lineKey = &e;
            } else if (key == QLatin1String("address")) {
                const auto a =
                    ParseWhole(e.value, protocol::kLowestAddress, protocol::kHighestAddress);
                if (!a) {
                    return fault.At(
                        e.line, key,
                        QStringLiteral("'%1' is not an address 1 ... 249").arg(e.value));
                }
                c.address = *a;
                addressKey = &e;
            } else if (key == QLatin1String("interval")) {
                if (!duration(e, key, &c.intervalMs)) {
                    return std::nullopt;
                }
            } else if (key.startsWith(QLatin1String("label."))) {
                // Strips "label.". A bare "label." gives an empty label, which ValidLabel refuses.
                // Labels keep file order.
                const QString label = key.mid(6);
                if (!ValidLabel(label)) {
                    return fault.At(e.line, key,
                                    QStringLiteral("'%1' is not a label name (letters, digits and "
                                                   "'_'; not port, address, name or reason)")
                                        .arg(label));
                }
                c.labels.emplace_back(label, e.value);
            } else {
                return fault.At(e.line, key,
                                QStringLiteral("unknown key in [sensor %1]").arg(s.name));
            }
        }
        // The line key may be left out only when the file has exactly one line; that line is then
        // index 0 below.
        if (!lineKey) {
            if (config.lines.size() != 1) {
                return fault.At(s.line, QStringLiteral("line"),
                                QStringLiteral("missing in [sensor %1]").arg(s.name));
            }
        } else if (lineIndex.count(lineKey->value) == 0) {
            return fault.At(lineKey->line, QStringLiteral("line"),
                            QStringLiteral("there is no [line %1]").arg(lineKey->value));
        }
        if (!addressKey) {
            return fault.At(s.line, QStringLiteral("address"),
                            QStringLiteral("missing in [sensor %1]").arg(s.name));
        }
        LineConfig& l = config.lines[lineKey ? lineIndex[lineKey->value] : 0];
        // An address must be unique within its line; the same address on two different lines is
        // accepted.
        for (const SensorConfig& other : l.sensors) {
            if (other.address == c.address) {
                return fault.At(addressKey->line, QStringLiteral("address"),
                                QStringLiteral("%1 is already sensor %2's on line %3")
                                    .arg(c.address)
                                    .arg(other.name, l.name));
            }
        }
        // Names are already unique through pass 1's section check; this set only records that some
        // sensor exists.
        sensorNames.insert(c.name);
        l.sensors.push_back(c);
    }
    // A file with lines but no sensor is refused, with the error pointed at its last non-blank
    // line.
    if (sensorNames.empty()) {
        return fault.At(lastLine, {}, QStringLiteral("no [sensor NAME] to watch"));
    }
    // Devices are resolved last, after every check, so a file with any fault never triggers a COM
    // number lookup.
    for (LineConfig& l : config.lines) {
        l.device = DeviceForPort(l.port);
    }
    return config;
}

}  // namespace tq::cli
