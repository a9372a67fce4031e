// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <cstdio>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QStringList>

#include "app/version.h"

namespace tq::app {
namespace {

constexpr int kBadUsage = 2;

struct QtOption
{
    const char* name;
    const char* value;  // nullptr for a switch
    const char* description;
};

// The options QApplication takes from the command line (QGuiApplication's,
// those of the X11 platform and QApplication's own), as Qt documents them.
// Only Qt can list them at run time, and only once it has connected to a
// display; the test of the command line checks this table against the list
// Qt prints.
const QtOption kQtOptions[] = {
    {"platform", "platformName[:options]", "QPA plugin (xcb, wayland, offscreen, ...)."},
    {"platformpluginpath", "path", "Path to the platform plugins."},
    {"platformtheme", "theme", "Platform theme."},
    {"plugin", "plugin", "Additional plugins to load, can be specified multiple times."},
    {"qwindowgeometry", "geometry",
     "Window geometry for the main window, using the X11-syntax, like 100x100+50+50."},
    {"qwindowicon", "icon", "Default window icon."},
    {"qwindowtitle", "title", "Title of the first window."},
    {"reverse", nullptr, "Sets the application's layout direction to right to left."},
    {"session", "session", "Restores the application from an earlier session."},
    {"style", "style", "The widget style (Fusion, Windows, ...)."},
    {"stylesheet", "file", "A Qt style sheet for the widgets."},
    {"widgetcount", nullptr, "Prints at the end how many widgets were left undestroyed."},
    {"display", "display", "X11: display name, overrides $DISPLAY."},
    {"name", "name", "X11: instance name according to ICCCM 4.1.2.5."},
    {"geometry", "geometry", "X11: alias for -qwindowgeometry."},
    {"icon", "icon", "X11: alias for -qwindowicon."},
    {"title", "title", "X11: alias for -qwindowtitle."},
    {"visual", "id", "X11: ID of the X11 visual to use."},
    {"nograb", nullptr, "X11: disable mouse grabbing (useful in debuggers)."},
    {"dograb", nullptr, "X11: force mouse grabbing (even when running in a debugger)."},
};

QList<QCommandLineOption> QtOptions()
{
    QList<QCommandLineOption> options;
    for (const QtOption& o : kQtOptions) {
        options << QCommandLineOption(QString::fromLatin1(o.name), QString::fromUtf8(o.description),
                                      o.value ? QString::fromLatin1(o.value) : QString());
    }
    return options;
}

void Say(std::FILE* to, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
}

// The argument as the user wrote it that the parser calls `name`
// ("--bogus" for "bogus", "-x=1" for "x").
QString AsWritten(const QStringList& args, const QString& name)
{
    for (const QString& a : args.mid(1)) {
        QString bare = a;
        while (bare.startsWith(QLatin1Char('-'))) {
            bare.remove(0, 1);
        }
        if (bare == name || bare.startsWith(name + QLatin1Char('='))) {
            return a;
        }
    }
    return name;
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char** argv, WindowOptions* options)
{
    QStringList args;
    for (int k = 0; k < argc; ++k) {
        args << QString::fromLocal8Bit(argv[k]);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("TQ2296E温湿度传感器工具软件: Modbus RTU service tool for the TQ2296E "
                       "temperature and humidity sensor."));
    // Qt's own options are words after one dash (-platform xcb).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption language(
        QStringLiteral("language"),
        QStringLiteral("The window's language for this run: en (English) or zh (Chinese). "
                       "Without it, the one last chosen in the window's menu; at first, zh."),
        QStringLiteral("en|zh"));
    parser.addOption(language);
    // The help without Qt's options, before they join the parser.
    const QString shortHelp = parser.helpText();
    parser.addOptions(QtOptions());
    const QString name = QStringLiteral("tq2296e");
    const auto named = [&](QString text) {
        // Without an application object the parser cannot name the program.
        return text.replace(QStringLiteral("<executable_name>"), name);
    };

    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            Say(stderr, QStringLiteral("%1: unknown option '%2' (see %1 --help)\n")
                            .arg(name, AsWritten(args, unknown.constFirst())));
        } else {
            QString why = parser.errorText();
            if (why.endsWith(QLatin1Char('.'))) {
                why.chop(1);
            }
            Say(stderr, QStringLiteral("%1: %2 (see %1 --help)\n").arg(name, why));
        }
        return kBadUsage;
    }
    if (parser.isSet(version)) {
        std::printf("tq2296e %s\n", kTq2296eVersion);
    } else if (parser.isSet(QStringLiteral("help-all"))) {
        Say(stdout, named(parser.helpText()));
    } else if (parser.isSet(help)) {
        Say(stdout, named(shortHelp));
    } else if (!parser.positionalArguments().isEmpty()) {
        // The window takes options only; a word it does not know is as
        // unknown to it as an option it does not know.
        Say(stderr,
            QStringLiteral("%1: unknown option '%2': %1 takes no arguments (see %1 --help)\n")
                .arg(name, parser.positionalArguments().constFirst()));
        return kBadUsage;
    } else if (parser.isSet(language)) {
        const QStringList given = parser.values(language);
        const auto chosen = ui::LanguageFromCode(given.constLast());
        if (given.size() > 1) {
            Say(stderr, QStringLiteral("%1: --language given twice (see %1 --help)\n").arg(name));
            return kBadUsage;
        }
        if (!chosen) {
            Say(stderr, QStringLiteral("%1: --language takes en or zh, not '%2'\n")
                            .arg(name, given.constLast()));
            return kBadUsage;
        }
        if (options) {
            options->language = chosen;
        }
        return std::nullopt;
    } else {
        return std::nullopt;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tq::app
