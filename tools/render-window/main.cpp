// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QTemporaryDir>

#include "tests/support/layer_names.h"
#include "tests/support/memory_port.h"
#include "ui/language.h"
#include "ui/main_window.h"

using namespace tq::ui;

// Renders the operator window as it first shows (no comm.set, so no port is
// opened) into a PNG file, without a display: the offscreen platform is used
// unless another one is asked for.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Draws the operator window as it first shows into a PNG file."));
    parser.addHelpOption();
    const QCommandLineOption language(
        QStringLiteral("language"),
        QStringLiteral("The window's language: zh (the default) or en."), QStringLiteral("en|zh"),
        QStringLiteral("zh"));
    parser.addOption(language);
    parser.addPositionalArgument(QStringLiteral("OUT.png"), QStringLiteral("File to write."));
    parser.process(app);
    const QStringList out = parser.positionalArguments();
    if (out.size() != 1) {
        std::fputs("usage: tq2296e-render-window [--language en|zh] OUT.png\n", stderr);
        return 2;
    }
    const std::optional<Language> chosen = LanguageFromCode(parser.value(language));
    if (!chosen) {
        std::fputs("tq2296e-render-window: --language takes en or zh\n", stderr);
        return 2;
    }
    if (!UseLanguage(*chosen)) {
        std::fputs("tq2296e-render-window: the English translation could not be loaded\n", stderr);
        return 1;
    }

    // An empty program directory: start-up finds no comm.set and says so in a
    // message box, which is not drawn.
    QTemporaryDir programDir;
    MemoryPort port;
    MainWindow window(port, programDir.path(), [](const QString&, const QString&, MsgIcon) {});
    window.show();
    QCoreApplication::processEvents();

    if (!window.grab().save(out[0], "PNG")) {
        std::fprintf(stderr, "tq2296e-render-window: cannot write %s\n", qPrintable(out[0]));
        return 1;
    }
    return 0;
}
