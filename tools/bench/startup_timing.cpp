// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/startup_timing.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/support/layer_names.h"
#include "tests/support/simulator_process.h"
#include "tools/harness/counting_port.h"
#include "tools/harness/percentiles.h"

namespace {

// Per launch; a launch that has not finished by then is killed and counted as failed.
constexpr int kLaunchTimeoutMs = 20000;

// The probe and the peer must be built into the bench's own folder.
QString BesideMe(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// An X server of its own on a free display, for as long as the object lives.
class VirtualDisplay
{
public:
    // Tries displays :90 to :139, skipping any that has a socket or a lock file already. A started
    // server gets up to 500 × 10 ms = 5 s for its socket to appear. If the server exits first, or
    // the socket never appears, it is killed and the next number is tried. The function returns
    // true only with `display_` set.
    bool Start(QString* error)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            *error = QStringLiteral("Xvfb is not installed (Debian's xvfb)");
            return false;
        }
        for (int n = 90; n < 140; ++n) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (QFileInfo::exists(socket) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
                continue;
            }
            server_.setStandardOutputFile(QProcess::nullDevice());
            server_.setStandardErrorFile(QProcess::nullDevice());
            server_.start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                 QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!server_.waitForStarted(5000)) {
                *error = QStringLiteral("Xvfb did not start: ") + server_.errorString();
                return false;
            }
            // The loop also ends early if the server exits, for example when another server took
            // the same display meanwhile.
            for (int i = 0; i < 500 && server_.state() == QProcess::Running; ++i) {
                if (QFileInfo::exists(socket)) {
                    display_ = QStringLiteral(":%1").arg(n);
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            server_.kill();
            server_.waitForFinished(2000);
        }
        *error = QStringLiteral("no display of Xvfb came up on :90 ... :139");
        return false;
    }

    // Asks the server to end, and kills it if it is still running after 3 s.
    ~VirtualDisplay()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(3000)) {
                server_.kill();
                server_.waitForFinished(2000);
            }
        }
    }

    // Empty until Start has succeeded.
    QString Display() const
    {
        return display_;
    }

private:
    QProcess server_;
    QString display_;
};

// One launch: its steps added to `s`.
void Launch(const QString& program, const QProcessEnvironment& env, StartupSeries* s)
{
    // `launched` is read from the bench's steady clock just before the start. The probe stamps the
    // same clock, so each stamp minus `launched` is the time since launch. On failure `s->error`
    // is set and nothing is added for this launch.
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setWorkingDirectory(QFileInfo(program).path());
    const std::int64_t launched = NowNs();
    p.start(program, {});
    // A timeout, a crash and a nonzero exit code all count as failure; the error keeps only the
    // last 300 characters of standard error.
    if (!p.waitForFinished(kLaunchTimeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(2000);
        s->error = QStringLiteral("%1 failed: %2")
                       .arg(QFileInfo(program).fileName(),
                            QString::fromLocal8Bit(p.readAllStandardError()).trimmed().right(300));
        return;
    }
    QMap<QString, double> v;
    // Each "key=value" line becomes one entry. Lines with no '=' are skipped, as are lines that
    // start with one; a value that is not a number becomes 0.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            v.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toDouble());
        }
    }
    // All eight keys must be present. "exposed" is checked on its own, because the probe prints it
    // even when the window never appeared.
    for (const char* key : {"main_ns", "application_ns", "fonts_ns", "shown_ns", "painted_ns",
                            "vmrss_kib", "rssanon_kib", "rssfile_kib"}) {
        if (!v.contains(QString::fromLatin1(key))) {
            s->error = QStringLiteral("%1 printed no %2")
                           .arg(QFileInfo(program).fileName(), QString::fromLatin1(key));
            return;
        }
    }
    if (v.value(QStringLiteral("exposed")) != 1) {
        s->error = QStringLiteral("%1: the window was never exposed").arg(program);
        return;
    }
    // Milliseconds since launch; for example, launched at 1000000000 ns and painted_ns at
    // 1120000000 ns gives 120 ms.
    const auto at = [&](const char* key) {
        return (v.value(QString::fromLatin1(key)) - static_cast<double>(launched)) / 1e6;
    };
    s->total.push_back(at("painted_ns"));
    s->loading.push_back(at("main_ns"));
    // Each step is the difference of two consecutive stamps, so the five steps of a launch add up
    // to its total.
    s->application.push_back(at("application_ns") - at("main_ns"));
    s->fonts.push_back(at("fonts_ns") - at("application_ns"));
    s->window.push_back(at("shown_ns") - at("fonts_ns"));
    s->paint.push_back(at("painted_ns") - at("shown_ns"));
    s->rssKiB.push_back(v.value(QStringLiteral("vmrss_kib")));
    s->fileKiB.push_back(v.value(QStringLiteral("rssfile_kib")));
    s->anonKiB.push_back(v.value(QStringLiteral("rssanon_kib")));
}

QString Num(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// "median 120 ms (98 ... 140)"
QString MedianAndRange(const std::vector<double>& ms, int decimals = 0)
{
    // The 50th, 0th and 100th percentiles of the same values fill the median and the two ends of
    // the range.
    return QStringLiteral("%1 ms (%2 … %3)")
        .arg(Num(Percentile(ms, 50), decimals), Num(Percentile(ms, 0), decimals),
             Num(Percentile(ms, 100), decimals));
}

QString MiB(double kib)
{
    // For example, 51234 KiB / 1024 = 50.03, which is shown as "50.0 MiB".
    return Num(kib / 1024.0, 1) + QStringLiteral(" MiB");
}

// One row of a three-column Markdown table; cells are filled as given, with no escaping.
QString Row(const QString& what, const QString& figure, const QString& goal)
{
    return QStringLiteral("| %1 | %2 | %3 |\n").arg(what, figure, goal);
}

}  // namespace

// Stops at the first error and returns what it has so far, with `f.error` set. Only the probe is
// copied into the fresh folder; the peer runs from the bench's folder.
StartupFigures MeasureStartup(const QString& simulator, const QString& platform, int launches)
{
    StartupFigures f;
    f.platform = platform;
    f.launches = launches;
    const QString probe = BesideMe(QStringLiteral("tq2296e-startup-probe"));
    const QString peer = BesideMe(QStringLiteral("tq2296e-startup-peer"));
    for (const QString& program : {probe, peer}) {
        if (!QFileInfo(program).isExecutable()) {
            f.error = program + QStringLiteral(" is not built");
            return f;
        }
    }

    // A program folder of its own, as a copied program has: the probe, the
    // libraries it loads from beside itself, comm.set, and the simulator on
    // COM1.
    QTemporaryDir dir;
    const QDir folder(dir.path());
    QStringList copied{probe};
    for (const QFileInfo& module :
         QDir(QCoreApplication::applicationDirPath())
             .entryInfoList({QStringLiteral("libtq2296e-*.so")}, QDir::Files)) {
        copied << module.filePath();
    }
    for (const QString& file : copied) {
        if (!QFile::copy(file, folder.filePath(QFileInfo(file).fileName()))) {
            f.error = QStringLiteral("cannot copy %1 into %2").arg(file, dir.path());
            return f;
        }
    }
    const QString copiedProbe = folder.filePath(QFileInfo(probe).fileName());
    QFile settings(folder.filePath(QStringLiteral("comm.set")));
    // The write must return exactly 8, the length of the line; a short write counts as failure.
    if (!settings.open(QIODevice::WriteOnly) || settings.write("1,9600\r\n") != 8) {
        f.error = QStringLiteral("cannot write comm.set");
        return f;
    }
    settings.close();
    // Declared after `dir`, so it is destroyed first: the simulator stops before the folder
    // holding its COM1 is removed.
    tq::test::SimulatorProcess sim;
    if (!sim.StartQuiet(simulator, folder.filePath(QStringLiteral("COM1")))) {
        f.error = sim.Error();
        return f;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // The user's settings folder is not looked at: the program's own is
    // writable and holds comm.set.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    // Constructed on every platform, but its destructor acts only if Start ran the server; being
    // declared last, it is the first of these to be destroyed.
    VirtualDisplay display;
    if (platform == QLatin1String("xcb")) {
        if (!display.Start(&f.error)) {
            return f;
        }
        env.insert(QStringLiteral("DISPLAY"), display.Display());
        // Removed so that the launches reach only the Xvfb display.
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }

    // One of each to warm the file cache, then turns.
    StartupSeries warmTool;
    StartupSeries warmPeer;
    // The warm-up results go to series of their own, which are never read again unless they carry
    // an error.
    Launch(copiedProbe, env, &warmTool);
    Launch(peer, env, &warmPeer);
    if (!warmTool.error.isEmpty() || !warmPeer.error.isEmpty()) {
        f.error = warmTool.error.isEmpty() ? warmPeer.error : warmTool.error;
        return f;
    }
    // Tool and peer alternate, so a slow drift in the machine's load falls on both series alike.
    for (int i = 0; i < launches; ++i) {
        Launch(copiedProbe, env, &f.tool);
        Launch(peer, env, &f.peer);
        if (!f.tool.error.isEmpty() || !f.peer.error.isEmpty()) {
            // If both failed in the same turn, the tool's error is the one reported.
            f.error = f.tool.error.isEmpty() ? f.peer.error : f.tool.error;
            return f;
        }
    }
    return f;
}

// For each platform, either one "not measured" row, or a headline row, five step rows and a memory
// row. The ratio is the tool's median over the peer's, for example 120 / 80 = 1.50; it is 0 when
// the peer's median is not positive.
QString StartupRows(const std::vector<StartupFigures>& figures)
{
    QString t;
    for (const StartupFigures& f : figures) {
        const QString where = f.platform == QLatin1String("xcb")
                                  ? QStringLiteral("on X (xcb, an Xvfb of its own)")
                                  : QStringLiteral("on Qt's offscreen platform");
        if (!f.error.isEmpty()) {
            t += Row(QStringLiteral("Start-up %1").arg(where),
                     QStringLiteral("not measured: ") + f.error, QString());
            continue;
        }
        const double tool = Percentile(f.tool.total, 50);
        const double peer = Percentile(f.peer.total, 50);
        t += Row(QStringLiteral("Start-up %1, warm caches: process launched to the window's first "
                                "paint, median (smallest … largest) of %2 launches taking turns "
                                "with a plain Qt Widgets window in the same three fonts")
                     .arg(where)
                     .arg(f.launches),
                 QStringLiteral("this tool %1; the plain window %2; ratio %3")
                     .arg(MedianAndRange(f.tool.total), MedianAndRange(f.peer.total),
                          Num(peer > 0 ? tool / peer : 0, 2)),
                 QStringLiteral("under 150 ms"));
        // The reference members bind to the vectors of `f`, so the array is valid only within this
        // iteration of the loop.
        const struct
        {
            const char* what;
            const std::vector<double>& tool;
            const std::vector<double>& peer;
        } steps[] = {
            {"of which: launch to main() (exec, the dynamic loader binding the libraries, static "
             "set-up)",
             f.tool.loading, f.peer.loading},
            {"of which: QApplication (the platform plugin, its display, the input context)",
             f.tool.application, f.peer.application},
            {"of which: fonts (the font database from fontconfig's cache, the window's three "
             "fonts matched and opened, a CJK glyph of each)",
             f.tool.fonts, f.peer.fonts},
            {"of which: the window made and shown (for this tool: the language, the port list, "
             "start-up from comm.set opening the port)",
             f.tool.window, f.peer.window},
            {"of which: shown to exposed and first painted", f.tool.paint, f.peer.paint},
        };
        for (const auto& s : steps) {
            t += Row(QString::fromUtf8(s.what),
                     QStringLiteral("this tool %1; the plain window %2")
                         .arg(MedianAndRange(s.tool, 1), MedianAndRange(s.peer, 1)),
                     QString());
        }
        t += Row(
            QStringLiteral("Resident memory a second after that start-up %1, median").arg(where),
            QStringLiteral("this tool %1 (%2 of it pages of files, %3 its own); the plain "
                           "window %4 (%5, %6)")
                .arg(MiB(Percentile(f.tool.rssKiB, 50)), MiB(Percentile(f.tool.fileKiB, 50)),
                     MiB(Percentile(f.tool.anonKiB, 50)), MiB(Percentile(f.peer.rssKiB, 50)),
                     MiB(Percentile(f.peer.fileKiB, 50)), MiB(Percentile(f.peer.anonKiB, 50))),
            QString());
    }
    return t;
}
