// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include "cli/bus.h"
#include "cli/commands.h"
#include "cli/monitor.h"
#include "cli/monitor_config.h"
#include "cli/prometheus.h"
#include "cli/values.h"
#include "link/com_numbers.h"
#include "link/remote_address.h"
#include "link/serial_port.h"
#include "link/settings_file.h"
#include "link/settings_place.h"
#include "protocol/requests.h"

using namespace tq::cli;

namespace {

// One row of the command table. The name is matched against the first positional argument, the
// arguments string goes into the command's usage line and into the "takes the arguments" message,
// and the summary is printed in the program help and set as the command parser's description.
struct CommandInfo
{
    const char* name;
    const char* arguments;
    const char* summary;
};

// The order here is the order the program help lists the commands in. Find returns pointers into
// this static array, so they stay valid for the whole run.
const CommandInfo kCommands[] = {
    {"read", "", "one measurement: temperature and humidity"},
    {"watch", "", "a measurement every --interval, one line each, until --count or Ctrl-C"},
    {"address", "", "the address of the attached sensor (asked at address 250)"},
    {"set-address", "OLD NEW", "give the sensor at OLD the address NEW, then measure at NEW"},
    {"calibrate", "temperature|humidity VALUE",
     "write a correction in hundredths (-65535 ... 65535), e.g. -80 for -0.80; it is written "
     "at address 250, so exactly one sensor must be on the line"},
    {"scan", "", "query each address --from ... --to and list the sensors that answer"},
    {"monitor", "",
     "poll every sensor of a site's configuration file (--config) into its outputs until "
     "SIGTERM; SIGHUP reloads"},
};

// Linear, case-sensitive, exact match against the table. It returns nullptr for an unknown word.
// It is used to pick the command and, when the first pass fails, to find a named command whose
// help the message can point to.
const CommandInfo* Find(const QString& name)
{
    for (const CommandInfo& c : kCommands) {
        if (name == QLatin1String(c.name)) {
            return &c;
        }
    }
    return nullptr;
}

// Bad usage: the reason, and where the options of the command are listed.
int Usage(const QString& why, const QString& command = {})
{
    // Without a command the hint points to the program help; with one, e.g. "read", to
    // "tq2296e-cli read --help".
    const QString help = command.isEmpty() ? QStringLiteral("tq2296e-cli --help")
                                           : QStringLiteral("tq2296e-cli %1 --help").arg(command);
    std::fprintf(stderr, "tq2296e-cli: %s (see %s)\n", why.toUtf8().constData(),
                 help.toUtf8().constData());
    return kBadUsage;
}

// Why a duration option's value is refused.
QString DurationError(const QString& option, const QString& text)
{
    // The two messages depend on whether the text has the form of a duration. If it does and is
    // merely too long (e.g. "25h"), the message names the 24h limit. Anything unreadable, or
    // absent from the accepted forms, gets the message that shows examples.
    const auto ms = DurationFormMs(text);
    if (ms && *ms > kLongestDurationMs) {
        return QStringLiteral("%1: '%2' is longer than the longest duration, 24h")
            .arg(option, text);
    }
    return QStringLiteral("%1: '%2' is not a duration such as 200ms, 1s, 5m or 1h")
        .arg(option, text);
}

QString ProgramHelp()
{
    QString text = QStringLiteral(
        "Usage: tq2296e-cli COMMAND [options]\n\n"
        "The TQ2296E temperature-and-humidity sensor over Modbus RTU, from a shell.\n\n"
        "Commands:\n");
    // Each command takes two lines: name and arguments, then the summary indented beneath. A
    // command with no arguments leaves a trailing space after its name.
    for (const CommandInfo& c : kCommands) {
        text +=
            QStringLiteral("  %1 %2\n      %3\n")
                .arg(QLatin1String(c.name), QLatin1String(c.arguments), QLatin1String(c.summary));
    }
    // The statuses listed here must stay in step with the exit constants in commands.h.
    text += QStringLiteral(
        "\n'tq2296e-cli COMMAND --help' lists the options of a command.\n"
        "'tq2296e-cli --version' prints the version.\n"
        "Exit status: 0 success, 1 standard output or an output file could not be\n"
        "written, 2 bad usage, 3 no valid reply, 4 the port could not be opened, 5 the\n"
        "sensor reports a fault, 6 set-address: the new address is taken, 130 stopped by\n"
        "Ctrl-C or SIGTERM before the answer came (a scan cut short lists what it found\n"
        "first).\n");
    return text;
}

// Negative numbers are values here (calibrate temperature -80), not options.
const QString kMinus = QStringLiteral("\x01");

// Undoes the marking that main applies to arguments starting with a minus and a digit or dot. For
// example "-80" is passed to the parsers as "\x01" followed by "80", so it is not taken for an
// option, and is turned back into "-80" here. Every positional argument and every option value
// goes through this.
QString Restore(QString s)
{
    return s.startsWith(kMinus) ? QLatin1Char('-') + s.mid(1) : s;
}

// The monitor takes its all from its file: only --config on the command line.
int MonitorMain(const QStringList& args, const CommandInfo& command)
{
    // The default also serves as the value when --config is absent, so --check and RunMonitor
    // always get a path.
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("the site's configuration file, default /etc/tq2296e/monitor.conf"),
        QStringLiteral("FILE"), QStringLiteral("/etc/tq2296e/monitor.conf"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("show this help"));
    const QCommandLineOption check(QStringLiteral("check"),
                                   QStringLiteral("check the file and say what it holds, "
                                                  "without polling (exit 0, or 2 for a bad "
                                                  "file), e.g. before systemctl reload"));
    QCommandLineParser parser;
    // Single-dash words such as -config are read as long options, the same as in the first pass,
    // so both passes accept the same spellings.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QLatin1String(command.summary));
    parser.addOptions({config, check, help});
    // Declaring the command word as a positional argument lets the parse accept it, and names it
    // in the help's usage line, which is rearranged below.
    parser.addPositionalArgument(QStringLiteral("monitor"), QString(), QStringLiteral("monitor"));
    // Only --config, --check and --help are declared here, so an option of another command, e.g.
    // --port, fails here, although the first pass accepted it.
    if (!parser.parse(args)) {
        return Usage(QStringLiteral("monitor: %1").arg(parser.errorText()));
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // helpText names the program by its first argument, which may be a full path. That is
        // replaced by the bare program name, and "[options]" is moved after the command word.
        text.replace(QCoreApplication::arguments().constFirst(), QStringLiteral("tq2296e-cli"));
        text.replace(QStringLiteral("[options] monitor"), QStringLiteral("monitor [options]"));
        std::fputs(text.toUtf8().constData(), stdout);
        return kOk;
    }
    // The command word itself counts as one, so any other word is an extra argument.
    if (parser.positionalArguments().size() != 1) {
        return Usage(QStringLiteral("monitor takes no arguments"));
    }
    // --check loads the file exactly as the monitor would but polls nothing. A bad file exits 2
    // with the reader's message. For a good one, the sensors of all lines are summed: lines of 3
    // and 1 sensors print "4 sensors on 2 lines".
    if (parser.isSet(check)) {
        QString error;
        const auto site = ReadMonitorConfig(parser.value(config), &error);
        if (!site) {
            std::fprintf(stderr, "tq2296e-cli: %s\n", error.toUtf8().constData());
            return kBadUsage;
        }
        std::size_t sensors = 0;
        for (const LineConfig& l : site->lines) {
            sensors += l.sensors.size();
        }
        std::printf("%s: %zu %s on %zu %s\n", parser.value(config).toUtf8().constData(), sensors,
                    sensors == 1 ? "sensor" : "sensors", site->lines.size(),
                    site->lines.size() == 1 ? "line" : "lines");
        return kOk;
    }
    // The monitor's own exit status is returned as it stands.
    return RunMonitor(parser.value(config));
}

}  // namespace

int main(int argc, char** argv)
{
    // This must run before QCoreApplication and before anything opens a file. Otherwise a later
    // open could take a closed descriptor's number and receive what is printed.
    HoldClosedStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tq2296e-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TQ2296E_VERSION));

    // Matches "-8", "-0.5" or "-.5", but not "-h" or "--port". The loop starts at 1 to skip the
    // program name. It rewrites option values too, since both parsing passes see the marked list
    // and values come back through Restore.
    static const QRegularExpression negative(QStringLiteral("^-[0-9.]"));
    QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (negative.match(args[i]).hasMatch()) {
            args[i] = kMinus + args[i].mid(1);
        }
    }

    // Without --port, the COM number saved in the settings file is used, else COM1; see the port
    // handling further down.
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("COMn (as the window maps it), a device path, "
                       "tcp://HOST:PORT (raw TCP) or rfc2217://HOST:PORT; "
                       "default the port in comm.set, else COM1"),
        QStringLiteral("PORT"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("line speed; default the rate in comm.set, else "
                                                 "9600"),
                                  QStringLiteral("RATE"));
    const QCommandLineOption address(QStringLiteral("address"),
                                     QStringLiteral("sensor address 1 ... 249, default 1; watch "
                                                    "takes several, polled in turn: 1,3,17 or "
                                                    "1-12"),
                                     QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("publish each reading to the broker at mqtt://[user@]HOST[:PORT] (with "
                       "Home Assistant discovery); the password from --mqtt-password-file or "
                       "TQ2296E_MQTT_PASSWORD"),
        QStringLiteral("URL"));
    const QCommandLineOption mqttCaFile(QStringLiteral("mqtt-cafile"),
                                        QStringLiteral("for mqtts://, the CA certificates (PEM) "
                                                       "that signed the broker's; default the "
                                                       "system's"),
                                        QStringLiteral("FILE"));
    const QCommandLineOption mqttPasswordFile(QStringLiteral("mqtt-password-file"),
                                              QStringLiteral("the MQTT password: FILE's first "
                                                             "line"),
                                              QStringLiteral("FILE"));
    const QCommandLineOption csvDir(
        QStringLiteral("csv-dir"),
        QStringLiteral("append each reading to DIR/NAME-YYYY-MM-DD.csv, "
                       "a file per sensor and day"),
        QStringLiteral("DIR"));
    // The default "500ms" is parsed like a given value, so inv.timeoutMs is always set from this
    // option.
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("wait for each reply, default 500ms; at least the "
                       "time a request takes on the line"),
        QStringLiteral("DURATION"), QStringLiteral("500ms"));
    // A scan's own: its default is derived from the line's rate.
    tq::link::LineSettings line9600;
    line9600.rate = 9600;
    // It shares the name "timeout" with the option above, and each parser gets only one of the
    // two. Parser values are looked up by that name, so value(timeout) and isSet(timeout) below
    // also read a scan's own. Its default text matches, so only timeoutGiven tells the scan
    // whether the user chose a wait.
    const QCommandLineOption scanTimeout(
        QStringLiteral("timeout"),
        QStringLiteral("wait for each reply; default on a serial line the request and the "
                       "longest reply on the line at --baud, %1 ms for the sensor to answer and "
                       "%2 ms for the adapter (%3ms at 9600 baud), a damaged or late answer "
                       "asked again with %4ms; across the network %4ms")
            .arg(kSensorAnswerMs)
            .arg(kAdapterAllowanceMs)
            .arg(ScanTimeoutMs(line9600))
            .arg(Invocation{}.timeoutMs),
        QStringLiteral("DURATION"), QStringLiteral("500ms"));
    const QCommandLineOption retries(QStringLiteral("retries"),
                                     QStringLiteral("ask again after a missing or damaged "
                                                    "reply, 0 ... 100 times, default 2"),
                                     QStringLiteral("N"), QStringLiteral("2"));
    // Same name as retries, for the same reason as scanTimeout; the parsing below goes through
    // `retries` for every command.
    const QCommandLineOption scanRetries(QStringLiteral("retries"),
                                         QStringLiteral("ask again after a damaged or late "
                                                        "reply (a silent address is asked "
                                                        "once), 0 ... 100 times, default 2"),
                                         QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("one JSON object a line"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("say what the line does with the settings "
                                                    "asked for (a rate a tcp:// line ignores)"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("comma-separated values, header once"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("show this help"));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("time between readings, default 1s"),
                                      QStringLiteral("DURATION"), QStringLiteral("1s"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("stop after N rounds (a reading of each "
                                                  "--address); 0, the default, reads until "
                                                  "Ctrl-C"),
                                   QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption prometheus(
        QStringLiteral("prometheus"),
        QStringLiteral("after each reading, replace FILE with the readings and counters in the "
                       "Prometheus text format (for node_exporter's textfile collector)"),
        QStringLiteral("FILE"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("first address to query, default 1"),
                                  QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("last address to query, default 249"),
                                QStringLiteral("N"), QStringLiteral("249"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("change the address even when a device "
                                                  "already answers at NEW"));

    // --config and --check belong to the monitor. They are declared in the first pass only so that
    // "monitor --config FILE" gets past it; MonitorMain declares them again with their help.
    const QCommandLineOption config(QStringLiteral("config"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption check(QStringLiteral("check"));  // the monitor's

    // First pass: every option of every command, to find the command.
    QCommandLineParser all;
    // The first pass holds every option of every command so that any option valid for some command
    // survives until the command is known. The second pass then refuses the ones this command
    // lacks.
    all.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    all.addOption(check);
    all.addOptions({port,       baud,    address, timeout,  retries, json,
                    csv,        verbose, help,    interval, count,   prometheus,
                    from,       to,      force,   config,   mqtt,    mqttPasswordFile,
                    mqttCaFile, csvDir});
    // addVersionOption declares -v and --version; its returned option is the handle for isSet
    // below.
    const QCommandLineOption version = all.addVersionOption();
    all.addPositionalArgument(QStringLiteral("command"), QString());
    // On a parse error, the message points to the help of the first argument that names a command.
    // For "read --bogus" the hint is "tq2296e-cli read --help"; with no command word it is the
    // program help.
    if (!all.parse(args)) {
        // Pointed to the command's own options when a command was named.
        for (const QString& a : args.mid(1)) {
            if (Find(a)) {
                return Usage(all.errorText(), a);
            }
        }
        return Usage(all.errorText());
    }
    const QStringList positional = all.positionalArguments();
    // When --help and --version are both given, help wins, so the version is printed only alone.
    if (all.isSet(version) && !all.isSet(help)) {
        WriteOut(QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                               QCoreApplication::applicationVersion()));
        // FinishOutput turns a failed write of the version line into status 1.
        return FinishOutput(kOk);
    }
    if (positional.isEmpty()) {
        if (all.isSet(help)) {
            WriteOut(ProgramHelp());
            return FinishOutput(kOk);
        }
        return Usage(QStringLiteral("no command given"));
    }
    const QString commandName = positional.front();
    const CommandInfo* command = Find(commandName);
    if (!command) {
        return Usage(QStringLiteral("unknown command '%1'").arg(commandName));
    }

    // The monitor gets the marked argument list and parses it with its own options only.
    if (commandName == QLatin1String("monitor")) {
        return MonitorMain(args, *command);
    }

    // Second pass: only the options this command has.
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QLatin1String(command->summary));
    const bool isWatch = commandName == QLatin1String("watch");
    const bool isScan = commandName == QLatin1String("scan");
    // A scan gets its own --timeout and --retries help texts; the values are read the same way as
    // for the other commands.
    parser.addOptions({port, baud, isScan ? scanTimeout : timeout, isScan ? scanRetries : retries,
                       json, csv, verbose, help});
    // --version reaches this far only together with --help, because alone it returned above.
    // Declaring it keeps that combination from failing to parse.
    parser.addVersionOption();
    // Only read and watch take --address; set-address gives its addresses as arguments, and
    // address, calibrate and scan have none.
    if (commandName == QLatin1String("read") || isWatch) {
        parser.addOption(address);
    }
    if (isWatch) {
        parser.addOptions(
            {interval, count, prometheus, mqtt, mqttPasswordFile, mqttCaFile, csvDir});
    }
    if (isScan) {
        parser.addOptions({from, to});
    }
    if (commandName == QLatin1String("set-address")) {
        parser.addOption(force);
    }
    if (!parser.parse(args)) {
        return Usage(QStringLiteral("%1: %2").arg(commandName, parser.errorText()), commandName);
    }
    // An option given twice would silently take its last value.
    for (const QString& name : parser.optionNames()) {
        if (parser.optionNames().count(name) > 1) {
            return Usage(QStringLiteral("--%1 is given more than once").arg(name), commandName);
        }
    }
    // The help's first line has the form "Usage: PROGRAM [options]". It is replaced, e.g. with
    // "Usage: tq2296e-cli set-address [options] OLD NEW"; the rest of the text stays as Qt wrote
    // it.
    if (parser.isSet(help)) {
        // The usage line names the command and its arguments; no positional
        // argument is declared, so that no list of them follows the options.
        QString text = parser.helpText();
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        const QString arguments = QLatin1String(command->arguments);
        text.replace(0, end,
                     QStringLiteral("Usage: tq2296e-cli %1 [options]%2")
                         .arg(QLatin1String(command->name),
                              arguments.isEmpty() ? QString() : QLatin1Char(' ') + arguments));
        WriteOut(text);
        return FinishOutput(kOk);
    }

    Invocation inv;
    inv.command = commandName;
    // mid(1) drops the command word; what remains are the command's own arguments, with negative
    // numbers unmarked.
    for (const QString& a : parser.positionalArguments().mid(1)) {
        inv.arguments << Restore(a);
    }
    // Every option value is read through Restore, so a value starting with a minus and a digit
    // comes back as given.
    const auto value = [&](const QCommandLineOption& o) { return Restore(parser.value(o)); };

    // The window's settings folder: beside the program, or for an installed
    // copy the user's configuration folder.
    const QString settingsDir = tq::link::SettingsDirFor(QCoreApplication::applicationDirPath());
    // The window's saved settings are read before --port and --baud are handled because they
    // supply both defaults.
    const tq::link::CommSettingsRead saved = tq::link::ReadCommSettings(settingsDir);

    // The command's own arguments.
    const int wanted =
        commandName == QLatin1String("set-address") || commandName == QLatin1String("calibrate")
            ? 2
            : 0;
    if (inv.arguments.size() != wanted) {
        return Usage(
            QStringLiteral("%1 takes %2")
                .arg(commandName, wanted == 0 ? QStringLiteral("no arguments")
                                              : QStringLiteral("the arguments %1")
                                                    .arg(QLatin1String(command->arguments))),
            commandName);
    }
    if (commandName == QLatin1String("set-address")) {
        for (const QString& a : inv.arguments) {
            // Both OLD and NEW must be whole numbers in the protocol's address range.
            if (!ParseWhole(a, tq::protocol::kLowestAddress, tq::protocol::kHighestAddress)) {
                return Usage(QStringLiteral("set-address: '%1' is not an address 1 ... 249").arg(a),
                             commandName);
            }
        }
        // Once both have parsed, they are compared as numbers.
        if (inv.arguments.at(0).toInt() == inv.arguments.at(1).toInt()) {
            return Usage(QStringLiteral("set-address: OLD and NEW are the same address"),
                         commandName);
        }
        // --force is declared only for set-address, so it is read only here.
        inv.force = parser.isSet(force);
    }
    if (commandName == QLatin1String("calibrate")) {
        const QString& which = inv.arguments.at(0);
        if (which != QLatin1String("temperature") && which != QLatin1String("humidity")) {
            return Usage(
                QStringLiteral("calibrate: '%1' is neither temperature nor humidity").arg(which),
                commandName);
        }
        // The value is checked only here: it must read as a number and give a correction word,
        // which refuses anything outside -65535 ... 65535. Run takes the value from inv.arguments
        // again.
        const auto v = ParseNumber(inv.arguments.at(1));
        if (!v || !tq::protocol::CorrectionWord(*v)) {
            return Usage(QStringLiteral("calibrate: '%1' is not a correction in hundredths "
                                        "-65535 ... 65535")
                             .arg(inv.arguments.at(1)),
                         commandName);
        }
    }

    // The common options.
    if (parser.isSet(json) && parser.isSet(csv)) {
        return Usage(QStringLiteral("--json and --csv exclude each other"), commandName);
    }
    // Text unless --json or --csv is given; both together were refused just above.
    inv.format = parser.isSet(json) ? Format::Json : parser.isSet(csv) ? Format::Csv : Format::Text;
    inv.verbose = parser.isSet(verbose);
    if (parser.isSet(port)) {
        inv.port = value(port);
    } else {
        // Without --port, a saved COM number above 0 is used, e.g. 3 gives "COM3"; a missing or
        // non-positive one gives COM1.
        inv.port = QStringLiteral("COM%1").arg(saved.port && *saved.port > 0 ? *saved.port : 1);
    }
    // Case-insensitive, so "com7" matches. "COM0" matches and is refused by the range check.
    // "COM1000" has four digits, so it does not match and is taken as a device path.
    static const QRegularExpression com(QStringLiteral("^COM([0-9]{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = com.match(inv.port); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n < 1 || n > 255) {
            return Usage(QStringLiteral("--port: %1 is not a port COM1 ... COM255").arg(inv.port),
                         commandName);
        }
        // The same numbers as the window: COMn links, then adapters by ports.map.
        inv.device =
            tq::link::ComNumbers(settingsDir, tq::link::DefaultPortListing()).Reach(n).device;
    } else if (inv.port.isEmpty()) {
        // An empty value, e.g. "--port=", is neither a COM name nor a path.
        return Usage(QStringLiteral("--port needs COMn or a device path"), commandName);
    } else if (tq::link::NamesRemoteLine(inv.port)) {
        QString why;
        if (!tq::link::ParseRemoteAddress(inv.port, &why)) {
            return Usage(QStringLiteral("--port: %1").arg(why), commandName);
        }
        inv.device = inv.port.trimmed();
    } else {
        inv.device = inv.port;
    }
    if (parser.isSet(baud)) {
        // A given rate must be a whole number from 50 to 4,000,000. Without --baud, a saved rate
        // above 0 is used, else the Invocation default of 9600.
        const auto b = ParseWhole(value(baud), 50, 4'000'000);
        if (!b) {
            return Usage(QStringLiteral("--baud: '%1' is not a line speed").arg(value(baud)),
                         commandName);
        }
        inv.baud = *b;
    } else if (saved.rate && *saved.rate > 0) {
        inv.baud = *saved.rate;
    }
    const auto t = ParseDurationMs(value(timeout));
    if (!t) {
        return Usage(DurationError(QStringLiteral("--timeout"), value(timeout)), commandName);
    }
    inv.timeoutMs = *t;
    // A scan uses this to tell its derived default apart from a wait the user chose, even one
    // equal to 500ms.
    inv.timeoutGiven = parser.isSet(timeout);
    // A shorter wait than the request itself takes on the line (8 bytes of
    // 10 bits) would send the next one before the first is out. A scan's
    // own default is long enough at any rate (and its long one never shorter).
    const int minimumMs = MinimumTimeoutMs(inv.baud);
    // A scan without --timeout skips this check, since it derives its own wait; every other
    // command, and a scan with --timeout, is held to the minimum.
    if (inv.timeoutMs < minimumMs && (inv.timeoutGiven || !isScan)) {
        return Usage(QStringLiteral("--timeout: %1 ms is shorter than a request takes on the line "
                                    "at %2 baud; give at least %3ms")
                         .arg(inv.timeoutMs)
                         .arg(inv.baud)
                         .arg(minimumMs),
                     commandName);
    }
    // The same check covers both retries options; a scan asks silent addresses once whatever this
    // is.
    const auto r = ParseWhole(value(retries), 0, 100);
    if (!r) {
        return Usage(
            QStringLiteral("--retries: '%1' is not a number 0 ... 100").arg(value(retries)),
            commandName);
    }
    inv.retries = *r;
    // For watch, a value that is not a single address is read as a list or range. "1-3" gives
    // addresses {1, 2, 3} and address 1, the first polled. A single "5" goes to the branch below,
    // leaving addresses empty and address 5.
    if (isWatch && parser.isSet(address) && !ParseWhole(value(address), 1, 249)) {
        const auto list = ParseAddressList(value(address));
        if (!list) {
            return Usage(QStringLiteral("--address: '%1' is not an address 1 ... 249, a list "
                                        "1,3,17 or a range 1-12, each address once")
                             .arg(value(address)),
                         commandName);
        }
        inv.addresses = *list;
        inv.address = list->front();
    } else if ((commandName == QLatin1String("read") || isWatch) && parser.isSet(address)) {
        const auto a =
            ParseWhole(value(address), tq::protocol::kLowestAddress, tq::protocol::kHighestAddress);
        if (!a) {
            return Usage(
                QStringLiteral("--address: '%1' is not an address 1 ... 249").arg(value(address)),
                commandName);
        }
        inv.address = *a;
    }
    if (isWatch) {
        // The interval's default "1s" is parsed like a given value; watch takes up to
        // 1,000,000,000 rounds, and 0 means until interrupted.
        const auto i = ParseDurationMs(value(interval));
        if (!i) {
            return Usage(DurationError(QStringLiteral("--interval"), value(interval)), commandName);
        }
        inv.intervalMs = *i;
        const auto c = ParseWhole(value(count), 0, 1'000'000'000);
        if (!c) {
            return Usage(
                QStringLiteral("--count: '%1' is not a number of readings").arg(value(count)),
                commandName);
        }
        inv.count = *c;
        // The Prometheus file's path is checked before the line is opened, so a bad path is a
        // usage error rather than a failure mid-run.
        if (parser.isSet(prometheus)) {
            inv.prometheus = value(prometheus);
            if (inv.prometheus.isEmpty()) {
                return Usage(QStringLiteral("--prometheus needs a file"), commandName);
            }
            const QString problem = PrometheusPathProblem(inv.prometheus);
            if (!problem.isEmpty()) {
                return Usage(QStringLiteral("--prometheus: %1").arg(problem), commandName);
            }
        }
    }
    // The password and CA files are taken only with --mqtt; either one alone is refused. For other
    // commands none of these options is declared, so the parse has already refused them.
    if (isWatch && parser.isSet(mqtt)) {
        QString why;
        if (!ParseMqttAddress(value(mqtt), &why)) {
            return Usage(QStringLiteral("--mqtt: %1").arg(why), commandName);
        }
        inv.mqtt = value(mqtt);
        inv.mqttPasswordFile = value(mqttPasswordFile);
        inv.mqttCaFile = value(mqttCaFile);
    } else if (isWatch && parser.isSet(mqttPasswordFile)) {
        return Usage(QStringLiteral("--mqtt-password-file goes with --mqtt"), commandName);
    } else if (isWatch && parser.isSet(mqttCaFile)) {
        return Usage(QStringLiteral("--mqtt-cafile goes with --mqtt"), commandName);
    }
    if (isWatch && parser.isSet(csvDir)) {
        inv.csvDir = value(csvDir);
        if (inv.csvDir.isEmpty()) {
            return Usage(QStringLiteral("--csv-dir needs a folder"), commandName);
        }
        // As with --prometheus, the folder is checked before polling starts.
        if (const QString problem = CsvFolderProblem(inv.csvDir); !problem.isEmpty()) {
            return Usage(QStringLiteral("--csv-dir: %1").arg(problem), commandName);
        }
    }
    if (isScan) {
        // Both ends must lie in 1 ... 249 with from not past to: "--from 10 --to 5" is refused,
        // and an unparsable end is reported with its text as given.
        const auto f = ParseWhole(value(from), 1, 249);
        const auto l = ParseWhole(value(to), 1, 249);
        if (!f || !l || *f > *l) {
            return Usage(QStringLiteral("scan: --from %1 --to %2 is not a range within 1 ... 249")
                             .arg(value(from), value(to)),
                         commandName);
        }
        inv.from = *f;
        inv.to = *l;
    }

    // The stop signals are installed only after every check, right before the command runs.
    // FinishOutput turns Run's status into 1 if standard output failed at any point.
    InstallStopSignals();
    return FinishOutput(Run(inv));
}
