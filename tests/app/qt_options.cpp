// SPDX-License-Identifier: GPL-3.0-or-later
// Prints Qt's own --help-all: the options QApplication reads, as Qt lists
// them once it runs (here on the offscreen platform). The test of the
// window's command line checks that the window takes every one of them.
#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.process(QStringList{QStringLiteral("qt-options"), QStringLiteral("--help-all")});
    return 1;  // process() has printed the help and left
}
