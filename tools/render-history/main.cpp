// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QTabWidget>

#include "link/traffic_history.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_port.h"
#include "tests/support/wire_frames.h"
#include "ui/history_window.h"
#include "ui/language.h"

using namespace tq::ui;

namespace {

// Builds the hex text of a read reply from address 01, function 03, four data bytes: t and then h,
// each high byte first in two lowercase hex digits; t = 2350 (0x092E) gives "09 2e". WithCrc turns
// that text into the frame with its CRC.
QByteArray Reply(std::uint16_t t, std::uint16_t h)
{
    QByteArray hex = QByteArray("01 03 04 ") +
                     QByteArray::number(t >> 8, 16).rightJustified(2, '0') + ' ' +
                     QByteArray::number(t & 0xFF, 16).rightJustified(2, '0') + ' ' +
                     QByteArray::number(h >> 8, 16).rightJustified(2, '0') + ' ' +
                     QByteArray::number(h & 0xFF, 16).rightJustified(2, '0');
    return WithCrc(hex.constData());
}

}  // namespace

// Renders the history window's two tabs after ten minutes of polling once a
// second (a reading settling after a change, one sensor fault, a few lost and
// damaged replies) into PNG files, on the offscreen platform.
int main(int argc, char** argv)
{
    // The offscreen platform lets it draw without a display; a platform chosen by the caller is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Draws the history window's two tabs after ten minutes of polling."));
    parser.addHelpOption();
    const QCommandLineOption language(
        QStringLiteral("language"),
        QStringLiteral("The window's language: zh (the default) or en."), QStringLiteral("en|zh"),
        QStringLiteral("zh"));
    parser.addOption(language);
    parser.addPositionalArgument(QStringLiteral("TRAFFIC.png"),
                                 QStringLiteral("File for the traffic tab."));
    parser.addPositionalArgument(QStringLiteral("TREND.png"),
                                 QStringLiteral("File for the trend tab."));
    parser.process(app);
    const QStringList out = parser.positionalArguments();
    // Usage errors exit with 2, a translation that cannot be loaded with 1.
    if (out.size() != 2) {
        std::fputs("usage: tq2296e-render-history [--language en|zh] TRAFFIC.png TREND.png\n",
                   stderr);
        return 2;
    }
    const std::optional<Language> chosen = LanguageFromCode(parser.value(language));
    if (!chosen) {
        std::fputs("tq2296e-render-history: --language takes en or zh\n", stderr);
        return 2;
    }
    if (!UseLanguage(*chosen)) {
        std::fputs("tq2296e-render-history: the English translation could not be loaded\n", stderr);
        return 1;
    }

    tq::link::TrafficHistory history;
    MemoryPort port;
    port.SetPortOpen(true);
    port.SetOnTraffic([&](const TrafficEvent& e) { history.Add(e); });
    // Both clocks start ten minutes back, so the 600 one-second rounds end near the present.
    port.wallNow = std::chrono::system_clock::now() - std::chrono::minutes(10);
    const QByteArray query = WithCrc("01 03 00 00 00 02");
    for (int s = 0; s < 600; ++s) {
        // settle falls from 1 at s = 0 to about 0.007 at s = 599, so t moves from 2650 toward 2350
        // with a ripple of ±8 and h from 4620 toward 5520 with a ripple of ±25.
        const double settle = std::exp(-s / 120.0);
        const auto t = static_cast<std::uint16_t>(2350 + 300 * settle + 8 * std::sin(s / 9.0));
        const auto h = static_cast<std::uint16_t>(5520 - 900 * settle + 25 * std::cos(s / 13.0));
        // Response times run from 18 to 26 ms; s = 1 gives 18 + 7 = 25.
        const int ms = 18 + (s * 7) % 9;
        port.Output(query);
        port.wallNow += std::chrono::milliseconds(ms);
        port.steadyNow += std::chrono::milliseconds(ms);
        // Six rounds are lost (s = 40, 137, 234, 331, 428, 525): the request is sent and nothing
        // is delivered.
        if (s % 97 == 40) {
            // lost
        } else if (s % 131 == 70) {
            QByteArray bad = Reply(t, h);
            bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 0x5A);
            port.Deliver(bad);
        } else if (s >= 300 && s < 320) {
            port.Deliver(Reply(0xFFFF, h));
        } else {
            // Other replies arrive in two pieces 2 ms apart, five bytes and then four, so those
            // rounds take 1002 ms in all.
            port.Deliver(Reply(t, h).left(5));
            port.wallNow += std::chrono::milliseconds(2);
            port.steadyNow += std::chrono::milliseconds(2);
            port.Deliver(Reply(t, h).mid(5));
        }
        port.wallNow += std::chrono::milliseconds(1000 - ms);
        port.steadyNow += std::chrono::milliseconds(1000 - ms);
    }

    // The window is built only once the history holds all ten minutes.
    HistoryWindow window(history);
    int failed = 0;
    for (int tab = 0; tab < 2; ++tab) {
        // Tab 0 is saved to the first file (TRAFFIC.png) and tab 1 to the second.
        window.ShowTab(static_cast<HistoryWindow::Tab>(tab));
        // Lets the shown tab lay itself out and paint before it is grabbed.
        QCoreApplication::processEvents();
        if (!window.grab().save(out[tab], "PNG")) {
            std::fprintf(stderr, "tq2296e-render-history: cannot write %s\n", qPrintable(out[tab]));
            // A failed write does not stop the other tab; either failure makes the exit status 1.
            failed = 1;
        }
    }
    return failed;
}
