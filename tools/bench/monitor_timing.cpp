// SPDX-License-Identifier: GPL-3.0-or-later
//
// The monitor against collectd. Both masters are real processes started by
// the benchmark with a configuration file it writes, on the same simulator
// processes, one after the other in each round; everything counted comes
// from outside them: the simulators' logs (each request and reply, with the
// simulator's clock), the files in their folders, the messages a
// mosquitto_sub sees on the broker the benchmark runs, and the scheduler's
// accounting of each master's threads.
//
// collectd's modbus plugin reads each configured register with a request of
// its own, so a reading of a sensor (temperature and humidity) costs it two
// transactions where the monitor asks for both registers in one; figures
// are per reading (a sensor's pair of values), and the notes say so.
#include "tools/bench/monitor_timing.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "protocol/requests.h"
#include "tests/support/event_loop.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/simulator_process.h"
#include "tools/bench/cli_timing.h"

namespace {

// Every serial setting in both configurations and the character time follow this rate. BareRounds
// sets B9600 on its own, so the two must change together.
constexpr int kBaud = 9600;
// Sensors on the single bus of the first measurement, at addresses 1 to 32.
constexpr int kBusSensors = 32;
// The site has 8 lines of 16 sensors each, so the second measurement polls 128 sensors.
constexpr int kSiteLines = 8;
constexpr int kSiteSensors = 16;
// At 9600 baud a 10-bit character takes 10 × 1000 / 9600 ≈ 1.042 ms, so an 8-byte request takes
// about 8.33 ms.
constexpr double kCharMs = 10.0 * 1000.0 / kBaud;  // 8N1: ten bits a character

// --- what the scheduler and the kernel say about a process -----------------

double ProcessCpuSeconds(qint64 pid)
{
    // Adds up the first schedstat field (on-CPU nanoseconds) of each thread listed under
    // /proc/<pid>/task and returns seconds. A thread that has already ended is not in the sum, and
    // an unreadable file adds nothing.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double ns = 0;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly)) {
            ns += stat.readAll().split(' ').value(0).toDouble();
        }
    }
    return ns / 1e9;
}

// Figures from /proc/<pid>/status converted to MiB, plus the thread count; each stays zero when
// not found.
struct Memory
{
    double rssMiB = 0;
    double anonMiB = 0;
    double fileMiB = 0;
    int threads = 0;
};

Memory MemoryOf(qint64 pid)
{
    Memory m;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // An unreadable status file, for example after the process has gone, gives all zeros.
    if (!status.open(QIODevice::ReadOnly)) {
        return m;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   20480 kB" is collapsed to single spaces and split. Its kB value
        // divided by 1024 gives MiB, here 20.0.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 2) {
            continue;
        }
        const double kib = f[1].toDouble();
        if (f[0] == "VmRSS:") {
            m.rssMiB = kib / 1024;
        } else if (f[0] == "RssAnon:") {
            m.anonMiB = kib / 1024;
        } else if (f[0] == "RssFile:") {
            m.fileMiB = kib / 1024;
        } else if (f[0] == "Threads:") {
            m.threads = f[1].toInt();
        }
    }
    return m;
}

// --- the simulator's log ---------------------------------------------------

// One simulator's log over a stretch of time: "  2.222 request 01 03 ...".
struct LineLog
{
    // Times (simulator's seconds) of each request for register 0, by address.
    std::map<int, std::vector<double>> firstRegisterAsks;
    // Keys are the slave address parsed from hex.
    std::map<int, int> pairReplies;    // function 3 replies with both registers
    std::map<int, int> singleReplies;  // function 3 replies with one register
    int requests = 0;
};

LineLog ParseLog(const QString& text)
{
    LineLog log;
    // Each line splits on runs of whitespace into: field 0, the simulator's time; field 1,
    // "request" or "reply"; field 2, the address in hex; then the frame's bytes from the function
    // code on.
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QStringList f = raw.simplified().split(QLatin1Char(' '));
        // Lines with fewer than five fields, such as blank or partial lines, are skipped, and so
        // are lines whose first field is not a number.
        if (f.size() < 5) {
            continue;
        }
        bool ok = false;
        const double t = f[0].toDouble(&ok);
        if (!ok) {
            continue;
        }
        // An address that is not valid hex parses as 0.
        const int address = f[2].toInt(nullptr, 16);
        // A request needs its whole 8-byte frame (ten fields in all) and function 03. Every such
        // request counts, and those whose start-register bytes are 00 00 are also timed for
        // rounds.
        if (f[1] == QLatin1String("request") && f.size() >= 10 && f[3] == QLatin1String("03")) {
            ++log.requests;
            if (f[4] == QLatin1String("00") && f[5] == QLatin1String("00")) {
                log.firstRegisterAsks[address].push_back(t);
            }
        } else if (f[1] == QLatin1String("reply") && f[3] == QLatin1String("03")) {
            // In a function 3 reply the field after the function is the byte count: 04 means two
            // registers and 02 means one. Any other count is ignored.
            if (f[4] == QLatin1String("04")) {
                ++log.pairReplies[address];
            } else if (f[4] == QLatin1String("02")) {
                ++log.singleReplies[address];
            }
        }
    }
    return log;
}

int Sum(const std::map<int, int>& m)
{
    int n = 0;
    for (const auto& [k, v] : m) {
        n += v;
    }
    return n;
}

// The vector is taken by value, so sorting leaves the caller's copy unchanged. With an even count
// this returns the upper of the two middle values, so {1, 2, 3, 4} gives 3. An empty vector gives
// 0.
double Median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rounds of a bus from the log: the time between one request to address 1
// for register 0 and the next.
std::vector<double> RoundsMs(const LineLog& log)
{
    std::vector<double> out;
    // Only address 1's asks are used.
    const auto it = log.firstRegisterAsks.find(1);
    if (it == log.firstRegisterAsks.end()) {
        return out;
    }
    // With fewer than two asks the result is empty. Asks at 2.222 s and 2.789 s give one round of
    // 567 ms.
    for (std::size_t i = 1; i < it->second.size(); ++i) {
        out.push_back((it->second[i] - it->second[i - 1]) * 1000.0);
    }
    return out;
}

// The part of a simulator's log since the last call.
class LogCursor
{
public:
    explicit LogCursor(tq::test::SimulatorProcess& sim) : sim_(sim) {}
    QString Next()
    {
        // at_ is an offset into the full text that Log() returns.
        const QString all = sim_.Log();
        // The cut falls at the last newline, so a line still being written is left for the next
        // call. With no complete new line the result is empty.
        const qsizetype end = all.lastIndexOf(QLatin1Char('\n')) + 1;
        const QString part = all.mid(at_, end - at_);
        at_ = end;
        return part;
    }

private:
    tq::test::SimulatorProcess& sim_;
    qsizetype at_ = 0;
};

// --- the bare client: the line's own time ----------------------------------

// Each sensor of the bus asked in turn with plain write() and read(), as
// fast as the line lets it: the time a round cannot be shorter than.
bool BareRounds(const QString& device, int addresses, int seconds, QString* error)
{
    // O_NOCTTY keeps the device from becoming this process's controlling terminal.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1").arg(device);
        return false;
    }
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode at 9600 in both directions passes bytes unchanged, with no line editing or echo.
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
    // The deadline is checked only between full passes over the addresses, so the last pass always
    // runs to its end and the run can last one round past the deadline.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (int a = 1; a <= addresses; ++a) {
            const auto q = tq::protocol::MeasurementQuery(static_cast<std::uint8_t>(a),
                                                          tq::protocol::kReadHolding, 0, 2);
            if (::write(fd, q.data(), q.size()) != static_cast<ssize_t>(q.size())) {
                *error = QStringLiteral("cannot write to %1").arg(device);
                ::close(fd);
                return false;
            }
            char reply[16];
            int got = 0;
            // Reading continues until the 9 bytes of a two-register reply have arrived. A 500 ms
            // wait with no data, or a failed read, ends the wait, and the loop moves on to the
            // next address without a retry.
            while (got < 9) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 500) <= 0) {
                    break;
                }
                const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
                if (n <= 0) {
                    break;
                }
                got += static_cast<int>(n);
            }
        }
    }
    ::close(fd);
    return true;
}

// --- outputs seen from outside ---------------------------------------------

// Renames onto the textfile: one for each complete rewrite.
class RenameCounter
{
public:
    RenameCounter(const QString& folder, const QString& name) : name_(name.toUtf8())
    {
        // Watching the folder for IN_MOVED_TO reports every file renamed into it. Only events
        // whose name equals name_ count.
        fd_ = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO);
        thread_ = std::thread([this] {
            alignas(inotify_event) char buffer[4096];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 100 ms poll timeout lets the thread notice stop_ within about that time. The
                // destructor sets stop_ and joins before closing fd_, so the thread never reads a
                // closed descriptor.
                if (::poll(&p, 1, 100) <= 0) {
                    continue;
                }
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                // A read returns whole events, each sizeof(inotify_event) plus len bytes of
                // NUL-padded name. Stepping by that size walks through them in order.
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (e->len > 0 && name_ == e->name) {
                        ++count_;
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            }
        });
    }
    ~RenameCounter()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Count() const
    {
        return count_;
    }

private:
    QByteArray name_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    // count_ and stop_ are atomic because the watching thread and the caller use them at the same
    // time.
    std::atomic<int> count_{0};
    std::thread thread_;
};

// Data lines in the files under `folder` whose names match `filter`
// (a header line, when the first field is not a number, left out).
int CsvLines(const QString& folder, const QString& filter)
{
    int n = 0;
    QDirIterator it(folder, {filter}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            // Empty pieces, including the one after a final newline, are never counted.
            if (lines[i].isEmpty()) {
                continue;
            }
            const char first = lines[i].at(0);
            // Only a file's first line can be a header, and it is dropped only when it does not
            // start with a digit. "time,value\n12,3\n13,4\n" counts 2.
            if (i == 0 && (first < '0' || first > '9')) {
                continue;
            }
            ++n;
        }
    }
    return n;
}

// One HTTP GET on loopback: the body, empty when nothing answered.
QByteArray HttpGet(quint16 port, const char* path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // An HTTP/1.0 request has the server close the connection after its response, so reading
        // until end of stream, or until 2 s of silence, collects the whole response.
        const QByteArray req = QByteArray("GET ") + path + " HTTP/1.0\r\n\r\n";
        if (::write(fd, req.constData(), static_cast<std::size_t>(req.size())) == req.size()) {
            char buffer[65536];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 2000) <= 0) {
                    break;
                }
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                out.append(buffer, n);
            }
        }
    }
    ::close(fd);
    // The body is everything after the first blank line. With no header end, for example when
    // nothing answered, the result is empty.
    const qsizetype body = out.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : out.mid(body + 4);
}

// --- the two masters' configurations ---------------------------------------

struct Site
{
    std::vector<QString> devices;  // one a line
    int sensors = 0;               // on each line, at addresses 1 ... sensors
    // Milliseconds. The collectd configuration writes it in seconds, so 100 becomes 0.1.
    int intervalMs = 1000;
};

QString SensorName(int line, int address)
{
    return QStringLiteral("l%1s%2").arg(line + 1).arg(address);
}

QString MonitorConfig(const Site& s, const QString& folder, quint16 broker)
{
    QString c;
    QTextStream out(&c);
    // The textfile path prom/site.prom and the csv folder are the places RunTurn later watches and
    // counts. RunTurn creates prom before the master starts.
    out << "[monitor]\n"
        << "interval = " << s.intervalMs << "ms\n"
        << "prometheus = " << folder << "/prom/site.prom\n"
        << "csv-dir = " << folder << "/csv\n"
        << "mqtt = mqtt://127.0.0.1:" << broker << "\n";
    for (std::size_t l = 0; l < s.devices.size(); ++l) {
        // Each line section is named l<index+1>, and each of its sensors refers back to that name
        // along with its address and a room label r<address>. Timeout and retries are the same for
        // every line.
        out << "\n[line l" << l + 1 << "]\nport = " << s.devices[l] << "\nbaud = " << kBaud
            << "\ntimeout = 500ms\nretries = 0\n";
        for (int a = 1; a <= s.sensors; ++a) {
            out << "[sensor " << SensorName(static_cast<int>(l), a) << "]\nline = l" << l + 1
                << "\naddress = " << a << "\nlabel.room = r" << a << "\n";
        }
    }
    return c;
}

QString CollectdConfig(const Site& s, const QString& folder, quint16 broker, quint16 prometheus)
{
    QString c;
    QTextStream out(&c);
    // The interval is written in seconds both globally and for each Host, with one read thread per
    // line. write_prometheus listens on the port RunTurn later queries for /metrics.
    out << "Hostname \"bench\"\nFQDNLookup false\nInterval " << s.intervalMs / 1000.0 << "\n"
        << "BaseDir \"" << folder << "\"\nPIDFile \"" << folder << "/collectd.pid\"\n"
        << "PluginDir \"/usr/lib/collectd\"\nTypesDB \"/usr/share/collectd/types.db\"\n"
        << "ReadThreads " << s.devices.size() << "\nWriteThreads 1\n"
        << "LoadPlugin logfile\nLoadPlugin modbus\nLoadPlugin csv\nLoadPlugin mqtt\n"
        << "LoadPlugin write_prometheus\n"
        << "<Plugin logfile>\n  LogLevel warning\n  File STDERR\n</Plugin>\n"
        << "<Plugin csv>\n  DataDir \"" << folder << "/csv\"\n  StoreRates false\n</Plugin>\n"
        << "<Plugin mqtt>\n  <Publish \"bench\">\n    Host \"127.0.0.1\"\n    Port " << broker
        << "\n    ClientId \"collectd-bench\"\n    Prefix \"collectd\"\n    QoS 0\n"
        << "  </Publish>\n</Plugin>\n"
        << "<Plugin write_prometheus>\n  Port \"" << prometheus << "\"\n</Plugin>\n"
        << "<Plugin modbus>\n"
        << "  <Data \"t\">\n    RegisterBase 0\n    RegisterCmd ReadHolding\n"
        << "    RegisterType Uint16\n    Type temperature\n    Instance \"t\"\n"
        << "    Scale 0.01\n  </Data>\n"
        << "  <Data \"h\">\n    RegisterBase 1\n    RegisterCmd ReadHolding\n"
        << "    RegisterType Uint16\n    Type humidity\n    Instance \"h\"\n"
        << "    Scale 0.01\n  </Data>\n";
    for (std::size_t l = 0; l < s.devices.size(); ++l) {
        // Each Host is one line's device, and each of its Slaves, numbered 1 through sensors,
        // collects both Data blocks by name.
        out << "  <Host \"l" << l + 1 << "\">\n    Device \"" << s.devices[l] << "\"\n    Baudrate "
            << kBaud << "\n    Interval " << s.intervalMs / 1000.0 << "\n";
        for (int a = 1; a <= s.sensors; ++a) {
            out << "    <Slave " << a << ">\n      Instance \""
                << SensorName(static_cast<int>(l), a) << "\"\n      Collect \"t\"\n"
                << "      Collect \"h\"\n    </Slave>\n";
        }
        out << "  </Host>\n";
    }
    out << "</Plugin>\n";
    return c;
}

// --- one master's turn -----------------------------------------------------

enum class Master
{
    Monitor,
    Collectd
};

QString NameOf(Master m)
{
    return m == Master::Monitor ? QStringLiteral("tq2296e-cli monitor")
                                : QStringLiteral("collectd");
}

struct Turn
{
    QString error;
    // Cpu, seconds, readings and memory cover the measured stretch only. The fields marked "over
    // the whole turn" also include warm-up and shutdown.
    double cpuSeconds = 0;         // over the measured stretch
    double seconds = 0;            // the measured stretch
    int readings = 0;              // sensor readings (pairs of values) the simulators sent in it
    Memory memory;                 // at its end
    int sentAll = 0;               // readings the simulators sent over the whole turn
    int csv = 0;                   // readings in the CSV files
    int mqtt = 0;                  // state messages (pairs) seen by the subscriber
    int promRewrites = 0;          // complete rewrites of the textfile
    int promRequests = 0;          // the textfile's requests counted
    int promSeries = 0;            // collectd: series of the modbus values it serves
    int requestsAll = 0;           // requests the simulators saw over the whole turn
    std::vector<double> roundsMs;  // from the first line's log
};

// The monitor asks for both registers at once, so each pair reply is one reading. collectd asks
// for each register alone, so two single replies make one reading: 64 give 32, and an odd count
// rounds down.
int ReadingsOf(Master m, const LineLog& log)
{
    return m == Master::Monitor ? Sum(log.pairReplies) : Sum(log.singleReplies) / 2;
}

// Sums the textfile's tq2296e_requests_total samples.
int PrometheusRequests(const QString& path)
{
    QFile f(path);
    int n = 0;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Each sample's value follows its last space, and the samples for all label sets are
            // added: lines ending in 40 and 2 give 42.
            if (line.startsWith("tq2296e_requests_total{")) {
                n += line.mid(line.lastIndexOf(' ') + 1).toInt();
            }
        }
    }
    return n;
}

Turn RunTurn(Master m, const Site& site, std::vector<std::unique_ptr<LogCursor>>& logs,
             quint16 broker, int warmMs, int measureMs)
{
    Turn turn;
    // The temporary folder holds the configuration, the outputs and the master's output files. It
    // is removed when the turn returns, so every count must be taken before then.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("prom"));
    // This port is used only by collectd's write_prometheus; the monitor writes a textfile
    // instead.
    const quint16 promPort = tq::test::FreeLoopbackPort();
    QFile conf(dir.filePath(QStringLiteral("master.conf")));
    if (!conf.open(QIODevice::WriteOnly)) {
        turn.error = QStringLiteral("cannot write %1").arg(conf.fileName());
        return turn;
    }
    conf.write((m == Master::Monitor ? MonitorConfig(site, dir.path(), broker)
                                     : CollectdConfig(site, dir.path(), broker, promPort))
                   .toUtf8());
    conf.close();
    // Skipping the log so far keeps traffic from an earlier turn, or from the bare client, out of
    // this turn's counts.
    for (auto& l : logs) {
        l->Next();  // what came before this turn
    }
    tq::test::MqttSubscriber sub;
    const QString topic =
        m == Master::Monitor ? QStringLiteral("tq2296e/+/state") : QStringLiteral("collectd/#");
    // The subscriber and the rename counter start before the master, so its first messages and
    // rewrites are caught too.
    if (!sub.Start(broker, {topic})) {
        turn.error = QStringLiteral("mosquitto_sub did not start");
        return turn;
    }
    RenameCounter renames(dir.filePath(QStringLiteral("prom")), QStringLiteral("site.prom"));
    QProcess p;
    p.setStandardOutputFile(dir.filePath(QStringLiteral("master.out")));
    p.setStandardErrorFile(dir.filePath(QStringLiteral("master.err")));
    if (m == Master::Monitor) {
        p.start(CliBesideMe(),
                {QStringLiteral("monitor"), QStringLiteral("--config"), conf.fileName()});
    } else {
        p.start(QStringLiteral("/usr/sbin/collectd"),
                {QStringLiteral("-f"), QStringLiteral("-C"), conf.fileName()});
    }
    if (!p.waitForStarted(5000)) {
        turn.error = QStringLiteral("%1 did not start").arg(NameOf(m));
        return turn;
    }
    // The log text up to this point becomes the "before" part: it counts toward the whole-turn
    // totals but not toward the measured stretch.
    tq::test::SpinFor(warmMs);
    std::vector<LineLog> before;
    for (auto& l : logs) {
        before.push_back(ParseLog(l->Next()));
    }
    // CPU time is taken as a difference to leave out start-up and warm-up. Readings, seconds and
    // CPU all cover the same stretch between the two log cuts.
    const double cpu0 = ProcessCpuSeconds(p.processId());
    const auto t0 = std::chrono::steady_clock::now();
    tq::test::SpinFor(measureMs);
    std::vector<LineLog> during;
    for (auto& l : logs) {
        during.push_back(ParseLog(l->Next()));
    }
    turn.cpuSeconds = ProcessCpuSeconds(p.processId()) - cpu0;
    turn.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Memory is read while the master is still running, at the end of the measured stretch.
    turn.memory = MemoryOf(p.processId());
    if (m == Master::Collectd) {
        // collectd's exporter must be asked while collectd still runs. Each non-comment line that
        // mentions modbus counts as one series.
        const QByteArray metrics = HttpGet(promPort, "/metrics");
        for (const QByteArray& line : metrics.split('\n')) {
            if (!line.startsWith('#') && line.contains("modbus")) {
                ++turn.promSeries;
            }
        }
    }
    // Standard error so far, kept for the error text of a failed turn.
    const QString err = QString::fromUtf8([&] {
        QFile e(dir.filePath(QStringLiteral("master.err")));
        return e.open(QIODevice::ReadOnly) ? e.readAll() : QByteArray();
    }());
    // Running-state is recorded before the stop, so a master that ended on its own can be told
    // apart from one ended here.
    const bool ran = p.state() == QProcess::Running;
    // SIGTERM comes first so the master can shut down and finish its outputs. If it is still
    // running after 10 s, it is killed.
    if (ran && p.processId() > 0) {
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    }
    tq::test::SpinUntil([&] { return p.state() == QProcess::NotRunning; }, 10000);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
    }
    tq::test::SpinFor(1500);  // the last messages reach the subscriber
    // The "after" part holds the replies sent during shutdown. They count only toward sentAll and
    // requestsAll.
    std::vector<LineLog> after;
    for (auto& l : logs) {
        after.push_back(ParseLog(l->Next()));
    }
    for (std::size_t i = 0; i < logs.size(); ++i) {
        // readings comes from the measured stretch only; the two whole-turn totals add before,
        // during and after over every line.
        turn.readings += ReadingsOf(m, during[i]);
        turn.sentAll +=
            ReadingsOf(m, before[i]) + ReadingsOf(m, during[i]) + ReadingsOf(m, after[i]);
        turn.requestsAll += before[i].requests + during[i].requests + after[i].requests;
    }
    // Rounds are timed on the first line only.
    turn.roundsMs = RoundsMs(during.front());
    const QString csvDir = dir.filePath(QStringLiteral("csv"));
    if (m == Master::Monitor) {
        turn.csv = CsvLines(csvDir, QStringLiteral("*.csv"));
        turn.promRequests = PrometheusRequests(dir.filePath(QStringLiteral("prom/site.prom")));
    } else {
        // One file per value: the temperature's and the humidity's, a pair
        // a reading.
        turn.csv = (CsvLines(csvDir, QStringLiteral("temperature-*")) +
                    CsvLines(csvDir, QStringLiteral("humidity-*"))) /
                   2;
    }
    // The monitor's state messages of intact readings (a reading without a
    // reply has one too, with "raw":null); collectd publishes values only.
    int messages = 0;
    for (const QString& line : sub.Lines()) {
        // Only subscriber lines that begin with "0 " count. For the monitor, the line must also
        // carry a raw array.
        if (line.startsWith(QStringLiteral("0 ")) &&
            (m == Master::Collectd || line.contains(QStringLiteral("\"raw\":[")))) {
            ++messages;
        }
    }
    // collectd sends one message per value, so its count is halved: 64 messages give 32 pairs.
    turn.mqtt = m == Master::Monitor ? messages : messages / 2;
    turn.promRewrites = renames.Count();
    // "Ended by itself" takes precedence over "read nothing", and either one carries the first 400
    // characters of standard error.
    if (!ran) {
        turn.error =
            QStringLiteral("%1 ended by itself: %2").arg(NameOf(m), err.left(400).simplified());
    } else if (turn.readings == 0) {
        turn.error =
            QStringLiteral("%1 read nothing: %2").arg(NameOf(m), err.left(400).simplified());
    }
    return turn;
}

// Collects one master's turns across rounds. A turn with an error adds only its message, so every
// sum, round and peak comes from turns without errors.
struct Totals
{
    double cpu = 0, seconds = 0;
    int readings = 0, sent = 0, csv = 0, mqtt = 0, rewrites = 0, promRequests = 0, series = 0,
        requests = 0;
    std::vector<double> rounds, perRound;
    Memory peak;
    QStringList errors;
    void Add(const Turn& t)
    {
        if (!t.error.isEmpty()) {
            errors << t.error;
            return;
        }
        cpu += t.cpuSeconds;
        seconds += t.seconds;
        readings += t.readings;
        sent += t.sentAll;
        csv += t.csv;
        mqtt += t.mqtt;
        rewrites += t.promRewrites;
        promRequests += t.promRequests;
        // series keeps the largest any turn saw rather than a sum.
        series = std::max(series, t.promSeries);
        requests += t.requestsAll;
        rounds.insert(rounds.end(), t.roundsMs.begin(), t.roundsMs.end());
        // For example, 0.45 s of CPU for 900 readings gives 0.5 ms. A turn with no readings adds
        // 0.
        perRound.push_back(t.readings > 0 ? t.cpuSeconds * 1000.0 / t.readings : 0);
        // The whole Memory of the turn with the largest RSS is copied, so its anonymous, file and
        // thread figures all belong to that same turn.
        if (t.memory.rssMiB > peak.rssMiB) {
            peak = t.memory;
        }
    }
    double CpuPerReadingMs() const
    {
        // This is a ratio of totals, not the mean of perRound, so longer turns weigh more. Turns
        // of 1 s for 1000 readings and 3 s for 2000 give 4000 / 3000 ≈ 1.333 ms, where the mean of
        // the two would be 1.25.
        return readings > 0 ? cpu * 1000.0 / readings : 0;
    }
};

// Given {0.5, 0.4567} and 3 decimals, this gives "0.500, 0.457".
QString Each(const std::vector<double>& v, int decimals)
{
    QStringList s;
    for (double x : v) {
        s << QString::number(x, 'f', decimals);
    }
    return s.join(QStringLiteral(", "));
}

bool StartSimulators(const QString& simulator, int lines, int sensors,
                     std::vector<std::unique_ptr<tq::test::SimulatorProcess>>& sims,
                     const QString& folder, QString* error)
{
    // Every simulator gets the same options: --baud 9600, --pace, and one --address for each of 1
    // through sensors.
    QStringList options{QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--pace")};
    for (int a = 1; a <= sensors; ++a) {
        options << QStringLiteral("--address") << QString::number(a);
    }
    Q_UNUSED(simulator);
    for (int l = 0; l < lines; ++l) {
        auto sim = std::make_unique<tq::test::SimulatorProcess>();
        // Line l uses device LINE<l+1> in folder. If one fails, the simulators already started
        // stay in sims, which the caller owns.
        if (!sim->Start(QDir(folder).filePath(QStringLiteral("LINE%1").arg(l + 1)), options)) {
            *error = sim->Error();
            return false;
        }
        sims.push_back(std::move(sim));
    }
    return true;
}

}  // namespace

// Builds a Markdown table of measured values against goals. Any failure sets *ok to false, and the
// rows written so far are still returned.
QString MonitorRows(const QString& simulator, const MonitorBenchOptions& o, bool* ok)
{
    *ok = true;
    QString rows;
    QTextStream out(&rows);
    out << "| What | Measured | Goal |\n|---|---|---|\n";
    QTemporaryDir dir;
    tq::test::MosquittoBroker broker;
    if (!QFile::exists(QStringLiteral("/usr/sbin/collectd"))) {
        *ok = false;
        return rows + QStringLiteral("| collectd | not installed (collectd-core) | |\n");
    }
    if (!broker.Start()) {
        *ok = false;
        return rows + QStringLiteral("| mosquitto | %1 | |\n").arg(broker.Error());
    }

    // One bus at the line's limit.
    {
        std::fprintf(stderr,
                     "bench: one bus of %d sensors, the monitor, collectd and a bare "
                     "client ...\n",
                     kBusSensors);
        // The bus's simulators and log cursors exist only within this block, so they are gone
        // before the site starts.
        std::vector<std::unique_ptr<tq::test::SimulatorProcess>> sims;
        QString error;
        if (!StartSimulators(simulator, 1, kBusSensors, sims, dir.path(), &error)) {
            *ok = false;
            return rows + QStringLiteral("| simulator | %1 | |\n").arg(error);
        }
        std::vector<std::unique_ptr<LogCursor>> logs;
        logs.push_back(std::make_unique<LogCursor>(*sims[0]));
        // An interval shorter than a round: each sensor is due again before
        // its turn comes, so the line is never idle.
        Site bus{{sims[0]->DevicePath()}, kBusSensors, 100};
        Totals mon, col;
        std::vector<double> bare;
        // Each round runs the bare client, then the monitor, then collectd, one after another on
        // the same simulator, so they never share the line.
        for (int r = 0; r < o.rounds; ++r) {
            logs[0]->Next();
            std::atomic<bool> done{false};
            QString bareError;
            std::thread client([&] {
                BareRounds(bus.devices[0], kBusSensors, o.busSeconds, &bareError);
                done = true;
            });
            // The bare client runs on its own thread while this one waits up to busSeconds + 10 s.
            // The extra time covers BareRounds finishing its last pass and its 500 ms waits.
            tq::test::SpinUntil([&] { return done.load(); }, (o.busSeconds + 10) * 1000);
            client.join();
            // A short pause before the bare client's part of the log is taken.
            tq::test::SpinFor(200);
            const auto b = RoundsMs(ParseLog(logs[0]->Next()));
            bare.insert(bare.end(), b.begin(), b.end());
            mon.Add(RunTurn(Master::Monitor, bus, logs, broker.Port(), 2000, o.busSeconds * 1000));
            col.Add(RunTurn(Master::Collectd, bus, logs, broker.Port(), 2000, o.busSeconds * 1000));
        }
        // An 8-byte request plus a 9-byte reply at 1.042 ms a character: 32 × 17 × 1.042 ≈ 566.7
        // ms a round.
        const double lineMs = kBusSensors * (8 + 9) * kCharMs;
        // Only the paced part: 32 × 8 × 1.042 ≈ 266.7 ms. A bare median of 400 ms then gives a
        // turnaround of (400 − 266.7) / 32 ≈ 4.17 ms a transaction.
        const double pacedMs = kBusSensors * 8 * kCharMs;
        const double bareMs = Median(bare);
        const double monMs = Median(mon.rounds);
        const double colMs = Median(col.rounds);
        out << "| One bus at the line's limit: " << kBusSensors << " sensors on one line at "
            << kBaud
            << " baud, simulator pacing its replies; time of one round (one request to "
               "address 1 to the next, from the simulator's log), median of "
            << mon.rounds.size() << " rounds | `tq2296e-cli monitor` "
            << QString::number(monMs, 'f', 1) << " ms; the simulated line's own time (bare client, "
            << bare.size() << " rounds) " << QString::number(bareMs, 'f', 1)
            << " ms, of it the paced replies " << QString::number(pacedMs, 'f', 1) << " ms ("
            << kBusSensors << " × 8 character times) and the simulator's turnaround "
            << QString::number((bareMs - pacedMs) / kBusSensors, 'f', 2)
            << " ms a transaction; ratio "
            << QString::number(bareMs > 0 ? monMs / bareMs : 0, 'f', 3)
            << ". On a real line the requests would add " << kBusSensors
            << " × 8.33 ms: " << QString::number(lineMs, 'f', 1)
            << " ms plus the turnaround | round within 1.10 × the line's own time |\n";
        // Dividing a round by 32 gives each master's time per reading. The monitor needs one
        // transaction per reading and collectd two.
        out << "| The same bus polled by collectd (two requests a reading, one a register), "
               "median of "
            << col.rounds.size() << " rounds | " << QString::number(colMs, 'f', 1)
            << " ms a round, " << QString::number(colMs / kBusSensors, 'f', 2)
            << " ms a reading (the monitor " << QString::number(monMs / kBusSensors, 'f', 2)
            << " ms) | for comparison |\n";
        // Errors from either master make the run fail, but the figures from turns without errors
        // are still printed.
        if (!mon.errors.isEmpty() || !col.errors.isEmpty()) {
            *ok = false;
            out << "| errors | " << (mon.errors + col.errors).join(QStringLiteral("; "))
                << " | |\n";
        }
    }

    // A site.
    {
        std::fprintf(stderr,
                     "bench: a site of %d lines × %d sensors, the monitor and collectd "
                     "...\n",
                     kSiteLines, kSiteSensors);
        std::vector<std::unique_ptr<tq::test::SimulatorProcess>> sims;
        QString error;
        // The site uses its own temporary folder for the devices of its eight simulators.
        QTemporaryDir siteDir;
        if (!StartSimulators(simulator, kSiteLines, kSiteSensors, sims, siteDir.path(), &error)) {
            *ok = false;
            return rows + QStringLiteral("| simulator | %1 | |\n").arg(error);
        }
        std::vector<std::unique_ptr<LogCursor>> logs;
        Site site;
        site.sensors = kSiteSensors;
        // Each sensor is due once a second, with a 3 s warm-up per turn below.
        site.intervalMs = 1000;
        for (auto& s : sims) {
            logs.push_back(std::make_unique<LogCursor>(*s));
            site.devices.push_back(s->DevicePath());
        }
        Totals mon, col;
        for (int r = 0; r < o.rounds; ++r) {
            mon.Add(
                RunTurn(Master::Monitor, site, logs, broker.Port(), 3000, o.siteSeconds * 1000));
            col.Add(
                RunTurn(Master::Collectd, site, logs, broker.Port(), 3000, o.siteSeconds * 1000));
        }
        // Formats a MiB value with one decimal.
        const auto mib = [](double v) { return QString::number(v, 'f', 1); };
        out << "| A site: " << kSiteLines << " lines × " << kSiteSensors
            << " sensors polled every second, all three outputs on (textfile, MQTT to a "
               "mosquitto on loopback, daily CSV); processor time per reading, all rounds "
               "together (each round's in brackets) | `tq2296e-cli monitor` "
            << QString::number(mon.CpuPerReadingMs(), 'f', 3) << " ms ("
            << QString::number(mon.cpu, 'f', 2) << " s for " << mon.readings << " readings in "
            << QString::number(mon.seconds, 'f', 1) << " s; " << Each(mon.perRound, 3)
            << "); collectd " << QString::number(col.CpuPerReadingMs(), 'f', 3) << " ms ("
            << QString::number(col.cpu, 'f', 2) << " s for " << col.readings << " readings in "
            << QString::number(col.seconds, 'f', 1) << " s; " << Each(col.perRound, 3)
            << "); ratio "
            << QString::number(
                   col.CpuPerReadingMs() > 0 ? mon.CpuPerReadingMs() / col.CpuPerReadingMs() : 0,
                   'f', 2)
            << " | no more than collectd's |\n";
        out << "| Resident memory of that run at the end of a turn, largest of the rounds: "
               "whole process (of it the program's own, anonymous; pages of files); threads | "
               "`tq2296e-cli monitor` "
            << mib(mon.peak.rssMiB) << " MiB (" << mib(mon.peak.anonMiB) << "; "
            << mib(mon.peak.fileMiB) << "), " << mon.peak.threads << " threads; collectd "
            << mib(col.peak.rssMiB) << " MiB (" << mib(col.peak.anonMiB) << "; "
            << mib(col.peak.fileMiB) << "), " << col.peak.threads << " threads; ratio "
            << QString::number(col.peak.rssMiB > 0 ? mon.peak.rssMiB / col.peak.rssMiB : 0, 'f', 2)
            << " | no more than collectd's |\n";
        // The sent counts include warm-up and shutdown, the same whole-turn span as the CSV, MQTT
        // and rewrite counts they are compared with.
        out << "| Every reading the simulators sent, in each output (whole turns, start to "
               "stop) | `tq2296e-cli monitor`: sent "
            << mon.sent << "; CSV " << mon.csv << "; MQTT state messages of intact readings "
            << mon.mqtt << "; textfile: " << mon.rewrites
            << " complete rewrites, its request counters " << mon.promRequests << " of the "
            << mon.requests << " requests the simulators saw. collectd: sent " << col.sent
            << "; CSV " << col.csv << "; MQTT " << col.mqtt
            << " (pairs of its per-value messages); "
            << "write_prometheus serves the last value only (" << col.series
            << " modbus series at the end of a turn) | every reading in each output |\n";
        if (!mon.errors.isEmpty() || !col.errors.isEmpty()) {
            *ok = false;
            out << "| errors | " << (mon.errors + col.errors).join(QStringLiteral("; "))
                << " | |\n";
        }
    }
    return rows;
}
