// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/network_timing.h"

#include <atomic>
#include <thread>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "form/measurement_query.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "link/line_choice.h"
#include "protocol/crc.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/ser2net_process.h"
#include "tests/support/simulator_process.h"
#include "tools/bench/pty_pair.h"
#include "tools/harness/counting_port.h"
#include "tools/harness/percentiles.h"

namespace {

// Both masters send one query per tick of this many ms. A round that takes longer than a tick
// pushes the next query later instead of overlapping it.
constexpr int kPeriodMs = 50;
// Each wait for reply bytes gives up after this many ms, and the round then counts as lost rather
// than as a slow sample.
constexpr int kReplyTimeoutMs = 1000;

const QByteArray kQuery = QByteArray::fromHex("010300000002C40B");

// The Responder sends this frame and the bare client waits for its length: the fixed bytes
// followed by their CRC, low byte first.
QByteArray Reply()
{
    QByteArray frame = QByteArray::fromHex("01030409C41770");
    const std::uint16_t crc = Crc16Of(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

// One path's results: the round-trip times in ms of rounds that got a whole reply, the count of
// rounds that did not, and an error text that, when set, replaces the row's numbers.
struct Samples
{
    std::vector<double> ms;
    int lost = 0;
    QString error;
};

// Plays the sensor on the master side: every query is answered at once.
class Responder
{
public:
    // The thread replies only when a read returns exactly eight bytes, the query's length. A split
    // or garbled query gets no reply and becomes a lost round on the master side.
    explicit Responder(PtyPair& line) : line_(line)
    {
        thread_ = std::thread([this] {
            const QByteArray reply = Reply();
            while (!stop_) {
                if (line_.Read(8, 50).size() == 8) {
                    line_.Write(reply);
                }
            }
        });
    }
    // Setting stop_ and joining means the Responder must outlive every path using the
    // pseudo-terminal. NetworkRows declares it before all the loops so it lasts to the function's
    // end.
    ~Responder()
    {
        stop_ = true;
        thread_.join();
    }

private:
    PtyPair& line_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sleeps out the rest of the tick. If the round already took a full tick or more, for example a
// 1000 ms timeout, it returns at once and the next query goes out immediately.
void WaitForNextTick(const QElapsedTimer& since)
{
    const qint64 left = kPeriodMs - since.elapsed();
    if (left > 0) {
        tq::test::SpinFor(static_cast<int>(left));
    }
}

// A bare master on a descriptor: write the query, read the nine bytes.
Samples BareRoundTrips(int fd, int n)
{
    // Each round writes the query, then gathers bytes until at least the reply's length has come.
    // Only the byte count is checked, not the content.
    Samples s;
    const QByteArray reply = Reply();
    for (int i = 0; i < n; ++i) {
        QElapsedTimer tick;
        tick.start();
        // The time runs from just before the write to just after the read that completed the
        // reply.
        const std::int64_t start = NowNs();
        if (::write(fd, kQuery.constData(), kQuery.size()) != kQuery.size()) {
            s.error = QStringLiteral("write failed");
            return s;
        }
        qsizetype got = 0;
        char buf[64];
        while (got < reply.size()) {
            pollfd p{fd, POLLIN, 0};
            // A poll timeout or error, or a read of zero or less, ends the wait, and a partial
            // reply counts as lost.
            if (::poll(&p, 1, kReplyTimeoutMs) <= 0) {
                break;
            }
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0) {
                break;
            }
            got += r;
        }
        if (got >= reply.size()) {
            s.ms.push_back(static_cast<double>(NowNs() - start) / 1e6);
        } else {
            ++s.lost;
        }
        // The remaining time is recomputed on each pass, so a wakeup that comes early sleeps
        // again.
        while (tick.elapsed() < kPeriodMs) {
            ::usleep(static_cast<useconds_t>((kPeriodMs - tick.elapsed()) * 1000));
        }
    }
    return s;
}

Samples BarePty(const QString& slave, int n)
{
    // O_NOCTTY keeps the pseudo-terminal slave from becoming the process's controlling terminal.
    const int fd = ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        return Samples{{}, 0, QStringLiteral("cannot open %1").arg(slave)};
    }
    // Raw mode passes bytes unchanged, with no echo, line buffering or CR/LF translation, so the
    // byte count matches the frame.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    Samples s = BareRoundTrips(fd, n);
    ::close(fd);
    return s;
}

Samples BareTcp(quint16 port, int n)
{
    // The client connects to ser2net on loopback with Nagle's algorithm off, so the short query is
    // sent at once instead of waiting to be coalesced.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return Samples{{}, 0, QStringLiteral("cannot connect to %1").arg(port)};
    }
    // ser2net opens the device when the connection comes: let it settle, and
    // let a telnet server's greeting pass.
    tq::test::SpinFor(200);
    // Drains without blocking whatever arrived during the settle, so those bytes are not counted
    // toward the first reply.
    char drain[256];
    while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    Samples s = BareRoundTrips(fd, n);
    ::close(fd);
    return s;
}

// The tool polling COM1, which comm.set and ports.map (or a link) give.
Samples ToolRoundTrips(const QString& dir, int n)
{
    // The settings file is written and closed before LinePort and Form_Load are given the
    // directory.
    Samples s;
    QFile settings(QDir(dir).filePath(QStringLiteral("comm.set")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("1,9600\r\n") < 0) {
        s.error = QStringLiteral("cannot write comm.set");
        return s;
    }
    settings.close();
    LinePort line(dir);
    CountingPort port(line);
    MemoryPanel panel;
    QEventLoop loop;
    int seen = 0;
    WirePort(panel, port);
    // Quits the loop as soon as the whole-reply count moves past seen, so exec returns on the
    // reply rather than on the timeout.
    port.afterEvent = [&] {
        if (port.wholeReplies != seen) {
            loop.quit();
        }
    };
    Form_Load(panel, port, dir);
    if (!port.PortOpen()) {
        s.error = QStringLiteral("start-up did not open COM1: %1").arg(line.OpenError());
        return s;
    }
    tq::test::SpinFor(200);
    for (int i = 0; i < n; ++i) {
        QElapsedTimer tick;
        tick.start();
        comDoOnce_Click(panel, port);
        // A new single-shot timer each round, destroyed at the round's end, so a stale timeout
        // cannot quit a later round's loop.
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(kReplyTimeoutMs);
        // Covers a reply that completed during comDoOnce_Click itself. An earlier quit does not
        // stop a later exec, which would otherwise wait out the full timeout.
        if (port.wholeReplies == seen) {
            loop.exec();
        }
        if (port.wholeReplies != seen) {
            seen = port.wholeReplies;
            // Uses CountingPort's own timestamps of the request and of the reply's completion, so
            // event-loop wake-up latency is left out.
            s.ms.push_back(static_cast<double>(port.lastReplyDone - port.lastRequest) / 1e6);
        } else {
            ++s.lost;
        }
        WaitForNextTick(tick);
    }
    // Detaches the port before panel, port and line are destroyed at scope exit.
    UnwirePort(port);
    return s;
}

// Maps COM1 to the given address and returns false if the file cannot be opened or nothing is
// written.
bool WriteMap(const QString& dir, const QString& address)
{
    QFile map(QDir(dir).filePath(QStringLiteral("ports.map")));
    return map.open(QIODevice::WriteOnly) &&
           map.write(QStringLiteral("COM1=%1\n").arg(address).toUtf8()) > 0;
}

// An error row shows dashes. Otherwise it shows p50, p90 and p99 to three decimals and the loss
// over all rounds, e.g. 98 replies and 2 lost gives "2 lost of 100".
QString Row(const QString& what, const Samples& s)
{
    if (!s.error.isEmpty()) {
        return QStringLiteral("| %1 | – | – | – | %2 |\n").arg(what, s.error);
    }
    return QStringLiteral("| %1 | %2 | %3 | %4 | %5 lost of %6 |\n")
        .arg(what)
        .arg(Percentile(s.ms, 50), 0, 'f', 3)
        .arg(Percentile(s.ms, 90), 0, 'f', 3)
        .arg(Percentile(s.ms, 99), 0, 'f', 3)
        .arg(s.lost)
        .arg(s.ms.size() + static_cast<std::size_t>(s.lost));
}

double Median(const Samples& s)
{
    return Percentile(s.ms, 50);
}

}  // namespace

// *ok ends true only when every start succeeds and each bare and tool pair has no error or loss.
// Losses in the simulator rows do not count against it.
QString NetworkRows(const QString& simulator, int n, bool* ok)
{
    *ok = false;
    if (!tq::test::Ser2netProcess::Installed()) {
        return QStringLiteral("ser2net is not installed (scripts/install-deps test)\n");
    }
    QString out =
        QStringLiteral(
            "Round trips polled every %1 ms, %2 each, in ms (request written to reply read)\n\n"
            "| path and master | median | p90 | p99 | replies |\n|---|---|---|---|---|\n")
            .arg(kPeriodMs)
            .arg(n);
    QString added;
    bool good = true;
    // Runs the bare client first, then the tool, on the same path and adds both rows and a note,
    // e.g. medians 1.200 and 1.450 give "adds 0.250 ms". The bare median is returned as a
    // baseline.
    auto path = [&](const QString& name, auto&& bare, auto&& tool) {
        const Samples b = bare();
        const Samples t = tool();
        out += Row(name + QStringLiteral(", bare client"), b);
        out += Row(name + QStringLiteral(", the tool"), t);
        good = good && b.error.isEmpty() && t.error.isEmpty() && b.lost == 0 && t.lost == 0;
        added += QStringLiteral("- %1: the tool adds %2 ms at the median\n")
                     .arg(name)
                     .arg(Median(t) - Median(b), 0, 'f', 3);
        return Median(b);
    };

    PtyPair pty;
    if (!pty.IsOpen()) {
        return QStringLiteral("no pseudo-terminal\n");
    }
    // Answers for the local pseudo-terminal and for both ser2net modes, because ser2net is started
    // on the same slave.
    Responder responder(pty);
    double barePty = 0;
    {
        QTemporaryDir dir;
        QFile::link(pty.SlavePath(), QDir(dir.path()).filePath(QStringLiteral("COM1")));
        barePty = path(
            QStringLiteral("local pseudo-terminal"), [&] { return BarePty(pty.SlavePath(), n); },
            [&] { return ToolRoundTrips(dir.path(), n); });
    }
    for (const auto mode :
         {tq::test::Ser2netProcess::Mode::Raw, tq::test::Ser2netProcess::Mode::Rfc2217}) {
        const QString name = mode == tq::test::Ser2netProcess::Mode::Raw
                                 ? QStringLiteral("ser2net raw")
                                 : QStringLiteral("ser2net rfc2217");
        tq::test::Ser2netProcess ser2net;
        if (!ser2net.Start(mode, pty.SlavePath())) {
            out += QStringLiteral("| %1 | – | – | – | %2 |\n").arg(name, ser2net.Error());
            good = false;
            continue;
        }
        QTemporaryDir dir;
        WriteMap(dir.path(), ser2net.Address());
        const double bare = path(
            name, [&] { return BareTcp(ser2net.Port(), n); },
            [&] { return ToolRoundTrips(dir.path(), n); });
        // ser2net's delay is its bare median minus the bare pseudo-terminal median, e.g. 2.100 −
        // 1.200 = 0.900 ms.
        added += QStringLiteral(
                     "- %1: ser2net's own added delay (bare over bare "
                     "pseudo-terminal) %2 ms at the median\n")
                     .arg(name)
                     .arg(bare - barePty, 0, 'f', 3);
    }
    // The same through the simulator, which answers at its own pace.
    for (const auto mode :
         {tq::test::Ser2netProcess::Mode::Raw, tq::test::Ser2netProcess::Mode::Rfc2217}) {
        QTemporaryDir dir;
        tq::test::SimulatorProcess sim;
        tq::test::Ser2netProcess ser2net;
        const QString name =
            QStringLiteral("simulator via ser2net %1")
                .arg(mode == tq::test::Ser2netProcess::Mode::Raw ? QStringLiteral("raw")
                                                                 : QStringLiteral("rfc2217"));
        // Each mode gets a fresh directory holding the simulator's device and ports.map. A
        // failure's cell joins both error texts.
        if (!sim.StartQuiet(simulator, QDir(dir.path()).filePath(QStringLiteral("sensor")), {}) ||
            !ser2net.Start(mode, sim.DevicePath()) || !WriteMap(dir.path(), ser2net.Address())) {
            out += QStringLiteral("| %1 | – | – | – | %2 |\n")
                       .arg(name, sim.Error() + ser2net.Error());
            good = false;
            continue;
        }
        // This row has no bare client, so it adds no note and does not affect *ok.
        out += Row(name + QStringLiteral(", the tool"), ToolRoundTrips(dir.path(), n));
    }
    *ok = good;
    // The notes follow the table after a blank line.
    return out + QStringLiteral("\n") + added;
}
