// SPDX-License-Identifier: GPL-3.0-or-later
// tq2296e-startup-peer: the plain Qt Widgets program the tool's start-up is
// set against: a window of the same size with a few captions, a reading and
// a title in the window's own three fonts, and nothing else; linked against
// Qt Widgets alone. It prints the same steps as the tool's probe.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "tools/bench/startup_stamps.h"
#include "ui/window_fonts.h"

int main(int argc, char** argv)
{
    startup::Stamp("main_ns");
    QApplication app(argc, argv);
    startup::Stamp("application_ns");
    startup::ResolveWindowFonts();

    QWidget window;
    window.setWindowTitle(QStringLiteral("TQ2296E温湿度传感器工具软件"));
    window.setFont(tq::ui::WindowFont(QApplication::font()));
    auto* layout = new QVBoxLayout(&window);
    for (const char* caption : {"通讯端口", "波特率", "发送命令:", "将地址       改为"}) {
        layout->addWidget(new QLabel(QString::fromUtf8(caption)));
    }
    auto* reading = new QLineEdit(QStringLiteral("25.00"));
    reading->setFont(tq::ui::ReadingFont());
    layout->addWidget(reading);
    auto* title = new QLabel(QStringLiteral("TEMPERATURE"));
    title->setFont(tq::ui::PictureCaptionFont());
    layout->addWidget(title);
    window.resize(650, 516);  // the tool's client area
    window.show();
    startup::AfterShown(window, [&window] { window.close(); });
    return QApplication::exec();
}
