#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>

#include "app/version.h"
#include "link/line_choice.h"
#include "link/settings_place.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"

namespace {

// --help and --version answer before any window system is touched, so that a
// packaged program can be checked from a shell without a display. Anything
// else (Qt's own -platform, -style, ...) is left to QApplication.
bool AnsweredFromCommandLine(int argc, char** argv, int* status)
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
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.parse(args);
    if (parser.isSet(version)) {
        std::printf("tq2296e %s\n", kTq2296eVersion);
    } else if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser cannot name the program.
        const QString text = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                       QStringLiteral("tq2296e"));
        std::fputs(text.toLocal8Bit().constData(), stdout);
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
    if (AnsweredFromCommandLine(argc, argv, &status)) {
        return status;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tq2296e"));
    QApplication::setApplicationVersion(QString::fromLatin1(kTq2296eVersion));
    QApplication::setWindowIcon(tq::ui::AppIcon());

    // comm.set, ports.map and the COMn links: beside the program, or for an
    // installed one in the user's configuration folder.
    const QString settingsDir = tq::link::SettingsDirFor(QCoreApplication::applicationDirPath());
    // A COM number reaches a serial device or, by ports.map, a line across
    // the network.
    tq::link::LinePort port(settingsDir);
    // Creating the window runs start-up; a start-up message is shown and
    // closed before the window appears, and the window is usable after it.
    tq::ui::MainWindow window(port, settingsDir);
    window.show();
    return app.exec();
}
