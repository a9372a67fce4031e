// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bench/startup_stamps.h"

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "ui/window_fonts.h"

namespace startup {

namespace {

// Takes note of the window's first paint.
class PaintWatch final : public QObject
{
public:
    // Set by the filter once any Paint event reaches the window and never reset, so each call of
    // AfterShown needs a watch of its own.
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter only observes: it hands every event on to the base class and so never stops
        // the paint it notes.
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Prints the resident memory from /proc/self/status, one key=value line per key found; for
// example, "VmRSS:    51234 kB" becomes "vmrss_kib=51234". If the file cannot be opened nothing is
// printed, and the launcher then reports the missing key.
void PrintStatus()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        for (const char* key : {"VmRSS:", "RssAnon:", "RssFile:", "RssShmem:"}) {
            if (line.startsWith(key)) {
                const QByteArray name = QByteArray(key).chopped(1).toLower();
                std::printf("%s_kib=%s\n", name.constData(),
                            line.mid(qstrlen(key)).trimmed().split(' ').value(0).constData());
            }
        }
    }
}

}  // namespace

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Stamp(const char* key)
{
    std::printf("%s=%lld\n", key, NowNs());
}

void ResolveWindowFonts()
{
    const QString sample = QStringLiteral("温湿度传感器 25.00");
    // Measuring the sample's width makes Qt match each font and load its glyphs now; the width
    // itself is thrown away.
    for (const QFont& font : {tq::ui::WindowFont(QGuiApplication::font()), tq::ui::ReadingFont(),
                              tq::ui::PictureCaptionFont()}) {
        (void)QFontMetrics(font).horizontalAdvance(sample);
    }
    Stamp("fonts_ns");
}

void AfterShown(QWidget& window, const std::function<void()>& done)
{
    Stamp("shown_ns");
    PaintWatch watch;
    // The watch lives on this stack frame, so it must be removed before the function returns.
    window.installEventFilter(&watch);
    // Exposed, then painted: on X the first paint follows the Expose event.
    for (int i = 0; i < 100000 &&
                    !(window.windowHandle() && window.windowHandle()->isExposed() && watch.painted);
         ++i) {
        // Each turn waits at most 5 ms for events. The loop ends once the window has a native
        // handle, is exposed and has been painted, or after 100000 turns; either way "painted_ns"
        // is stamped, and "exposed" tells the launcher which case it was.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    window.removeEventFilter(&watch);
    Stamp("painted_ns");
    std::printf("exposed=%d\n", window.windowHandle() && window.windowHandle()->isExposed());
    // The stamps reach the launcher's pipe now, before the one-second wait.
    std::fflush(stdout);
    // The timer belongs to the window, so it does not fire once the window is gone. `done` is
    // captured by value because the caller's reference may not outlive this call.
    QTimer::singleShot(1000, &window, [done] {
        PrintStatus();
        std::fflush(stdout);
        done();
    });
}

}  // namespace startup
