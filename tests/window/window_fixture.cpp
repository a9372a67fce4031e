// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_fixture.h"
#include "tests/support/layer_names.h"

using namespace tq::ui;

#include <QFile>

// Writes comm.set before constructing the window, because construction runs start-up, which reads
// the program directory. Each message box is recorded first and whileShown_ runs afterwards, so
// the hook can already see the message being shown.
MainWindow& WindowTest::Create(const QByteArray& commSet)
{
    if (!commSet.isEmpty()) {
        // The QFile closes when this block ends, which comes before the window is constructed, so
        // start-up reads the complete contents.
        QFile file(dir_.filePath(QStringLiteral("comm.set")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(commSet);
    }
    window_ = std::make_unique<MainWindow>(
        port_, dir_.path(), [this](const QString& text, const QString& title, MsgIcon icon) {
            messages_.push_back({text, title, icon});
            if (whileShown_) {
                whileShown_();
            }
        });
    return *window_;
}

QWidget* WindowTest::Find(const QString& name) const
{
    return window_->findChild<QWidget*>(name);
}

QString WindowTest::ProgramDir() const
{
    return dir_.path();
}

QByteArray Bytes(const char* hex)
{
    // Blanks are removed before decoding. For example, "01 03 00" becomes "010300", which gives
    // the three bytes 0x01 0x03 0x00.
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

void PrintTo(const QRect& rect, std::ostream* os)
{
    *os << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

void PrintTo(const QColor& colour, std::ostream* os)
{
    *os << "rgba(" << colour.red() << "," << colour.green() << "," << colour.blue() << ","
        << colour.alpha() << ")";
}
