// SPDX-License-Identifier: GPL-3.0-or-later
// tq2296e-render-icon DIR SIZE...: writes the program's icon as
// DIR/SIZExSIZE/apps/tq2296e.png for each size, the layout of an icon theme.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include "ui/app_icon.h"

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // args[0] is the program itself, so this needs DIR and at least one SIZE; otherwise it exits
    // with status 2.
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: tq2296e-render-icon DIR SIZE...\n");
        return 2;
    }
    // Sizes are written in the order given. The first bad size stops the run, and the files for
    // the sizes before it stay written.
    for (qsizetype k = 2; k < args.size(); ++k) {
        bool ok = false;
        const int side = args[k].toInt(&ok);
        if (!ok || side < 1) {
            std::fprintf(stderr, "tq2296e-render-icon: bad size %s\n", qPrintable(args[k]));
            return 2;
        }
        // %2 is used twice, so both take the side. DIR "out" and side 48 give "out/48x48/apps".
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[1]).arg(side);
        // A write failure exits with 1, apart from the 2 used for bad arguments.
        if (!QDir().mkpath(folder) ||
            !tq::ui::AppIconPixmap(side).save(folder + QStringLiteral("/tq2296e.png"), "PNG")) {
            std::fprintf(stderr, "tq2296e-render-icon: cannot write into %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
