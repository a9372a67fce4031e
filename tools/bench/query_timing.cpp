// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/query_timing.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "form/measurement_query.h"
#include "form/response_handler.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "link/serial_port.h"
#include "protocol/crc.h"
#include "protocol/frame_codec.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/simulator_process.h"
#include "tools/bench/pty_pair.h"
#include "tools/harness/counting_port.h"

namespace {

// How long AwaitReply waits for a handled reply, and how long ReplyToDisplay waits for the 8-byte
// request, before the query counts as lost.
constexpr int kReplyTimeoutMs = 1000;

// Writes the start-up settings file comm.set into dir. Fails when the file cannot be opened or not
// every byte was written. The callers pair "1,9600" with COM1 and "2,9600" with COM2.
bool WriteSettings(const QString& dir, const QByteArray& line)
{
    QFile file(QDir(dir).filePath(QStringLiteral("comm.set")));
    return file.open(QIODevice::WriteOnly) && file.write(line) == line.size();
}

// The program side: start-up from comm.set in dir, the port component under
// a CountingPort, the response handler on its events.
struct Station
{
    // Member order matters: serial is built before port, which wraps it. The afterEvent hook quits
    // the loop as soon as the port's whole-reply count moves away from seen. Form_Load runs last,
    // after the wiring, so start-up already goes through the wired panel.
    explicit Station(const QString& dir) : serial(dir), port(serial)
    {
        WirePort(panel, port);
        port.afterEvent = [this] {
            if (port.wholeReplies != seen) {
                loop.quit();
            }
        };
        Form_Load(panel, port, dir);
    }

    // Runs the event loop until the next whole reply has been handled or the
    // timeout has passed; whether it came.
    bool AwaitReply()
    {
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(kReplyTimeoutMs);
        // A reply counted before this point skips exec(). Calling quit() before exec() would not
        // end a later exec(), so the loop would otherwise sit until the timeout.
        if (port.wholeReplies == seen) {
            loop.exec();
        }
        const bool came = port.wholeReplies != seen;
        // Moving seen up to the current count means several replies counted in one wait give a
        // single sample.
        seen = port.wholeReplies;
        return came;
    }

    SerialPort serial;
    CountingPort port;
    MemoryPanel panel;
    QEventLoop loop;
    int seen = 0;
};

// Converts nanoseconds to milliseconds, e.g. 1,500,000 ns gives 1.5.
double Ms(std::int64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

// Builds the reply the benchmark sends while playing the sensor: the fixed bytes with their CRC16
// appended low byte first, nine bytes in all.
QByteArray Reply2500And6000()
{
    QByteArray frame = QByteArray::fromHex("01030409C41770");
    const std::uint16_t crc = Crc16Of(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

}  // namespace

// Each sample is the CountingPort's lastReplyDone less its lastRequest. A query with no handled
// reply within kReplyTimeoutMs counts as lost. The simulator's error is reported when it has one;
// otherwise the failure is taken to be comm.set's.
Timings QueryRoundTrips(const QString& simulator, const QStringList& simOptions, int n)
{
    Timings t;
    QTemporaryDir dir;
    tq::test::SimulatorProcess sim;
    if (!sim.StartQuiet(simulator, QDir(dir.path()).filePath(QStringLiteral("COM1")), simOptions) ||
        !WriteSettings(dir.path(), "1,9600\r\n")) {
        t.error = sim.Error().isEmpty() ? QStringLiteral("cannot write comm.set") : sim.Error();
        return t;
    }
    Station station(dir.path());
    if (!station.port.PortOpen()) {
        t.error = QStringLiteral("start-up did not open COM1");
        return t;
    }
    for (int i = 0; i < n; ++i) {
        comDoOnce_Click(station.panel, station.port);
        if (station.AwaitReply()) {
            t.ms.push_back(Ms(station.port.lastReplyDone - station.port.lastRequest));
        } else {
            ++t.lost;
        }
    }
    return t;
}

Timings ReplyToDisplay(int n)
{
    Timings t;
    QTemporaryDir dir;
    PtyPair line;
    if (!line.IsOpen() ||
        !QFile::link(line.SlavePath(), QDir(dir.path()).filePath(QStringLiteral("COM2"))) ||
        !WriteSettings(dir.path(), "2,9600\r\n")) {
        t.error = QStringLiteral("no pseudo-terminal");
        return t;
    }
    Station station(dir.path());
    if (!station.port.PortOpen()) {
        t.error = QStringLiteral("start-up did not open COM2");
        return t;
    }
    const QByteArray reply = Reply2500And6000();
    for (int i = 0; i < n; ++i) {
        comDoOnce_Click(station.panel, station.port);
        // The request is 8 bytes. The time is noted just before the reply is written, so each
        // sample starts at the reply's hand-over to the kernel and includes the pseudo-terminal's
        // passage.
        if (line.Read(8, kReplyTimeoutMs).size() != 8) {
            ++t.lost;
            continue;
        }
        const std::int64_t written = NowNs();
        line.Write(reply);
        if (station.AwaitReply()) {
            t.ms.push_back(Ms(station.port.lastReplyDone - written));
        } else {
            ++t.lost;
        }
    }
    return t;
}
