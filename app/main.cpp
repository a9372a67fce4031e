#include <cstdio>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>

#include "app/version.h"
#include "link/line_choice.h"
#include "link/settings_place.h"
#include "ui/app_icon.h"
#include "ui/language.h"
#include "ui/main_window.h"

namespace {

// What the command line asks of the window: a language for this run.
struct WindowOptions
{
    std::optional<tq::ui::Language> language;
};

// --help and --version answer before any window system is touched, so that a
// packaged program can be checked from a shell without a display; so does a
// --language the program does not know. Anything else (Qt's own -platform,
// -style, ...) is left to QApplication.
bool AnsweredFromCommandLine(int argc, char** argv, int* status, WindowOptions* options)
{
    QStringList args;
    for (int k = 0; k < argc; ++k) {
        args << QString::fromLocal8Bit(argv[k]);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("TQ2296E温湿度传感器工具软件: Modbus RTU service tool for the TQ2296E "
                       "temperature and humidity sensor."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption language(
        QStringLiteral("language"),
        QStringLiteral("The window's language for this run: en (English) or zh (Chinese). "
                       "Without it, the one last chosen in the window's menu; at first, zh."),
        QStringLiteral("en|zh"));
    parser.addOption(language);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.parse(args);
    if (parser.isSet(version)) {
        std::printf("tq2296e %s\n", kTq2296eVersion);
    } else if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser cannot name the program.
        const QString text = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                       QStringLiteral("tq2296e"));
        std::fputs(text.toLocal8Bit().constData(), stdout);
    } else if (parser.isSet(language)) {
        options->language = tq::ui::LanguageFromCode(parser.value(language));
        if (options->language) {
            return false;
        }
        std::fprintf(stderr, "tq2296e: --language takes en or zh, not '%s'\n",
                     parser.value(language).toLocal8Bit().constData());
        *status = 2;
        return true;
    } else {
        return false;
    }
    *status = std::fflush(stdout) == 0 ? 0 : 1;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 0;
    WindowOptions options;
    if (AnsweredFromCommandLine(argc, argv, &status, &options)) {
        return status;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tq2296e"));
    QApplication::setApplicationVersion(QString::fromLatin1(kTq2296eVersion));
    QApplication::setWindowIcon(tq::ui::AppIcon());

    // comm.set, ports.map and the COMn links: beside the program, or for an
    // installed one in the user's configuration folder.
    const QString settingsDir = tq::link::SettingsDirFor(QCoreApplication::applicationDirPath());
    // Before the window is made, so that start-up's message is in it too. A
    // language given here is for this run; the menu's choice is kept.
    const tq::ui::Language language = tq::ui::StartupLanguage(options.language, settingsDir);
    if (!tq::ui::UseLanguage(language)) {
        std::fputs(
            "tq2296e: the English translation could not be loaded; the window is in "
            "Chinese\n",
            stderr);
    }
    // A COM number reaches a serial device or, by ports.map, a line across
    // the network.
    tq::link::LinePort port(settingsDir);
    // Creating the window runs start-up; a start-up message is shown and
    // closed before the window appears, and the window is usable after it.
    tq::ui::MainWindow window(port, settingsDir);
    window.show();
    return app.exec();
}
