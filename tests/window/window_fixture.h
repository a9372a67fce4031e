// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/memory_port.h"
#include "ui/main_window.h"

using namespace tq::ui;

// frmMain on an in-memory port, in a program directory of its own, with its
// message boxes recorded instead of shown.
class WindowTest : public ::testing::Test
{
protected:
    // Creates the window, which runs start-up. The program directory holds a
    // comm.set with these bytes, or none when they are empty.
    MainWindow& Create(const QByteArray& commSet = {});

    // The control of the window with this object name; nullptr if none.
    QWidget* Find(const QString& name) const;

    QString ProgramDir() const;

    QTemporaryDir dir_;
    MemoryPort port_;
    std::vector<ShownMessage> messages_;
    // Run as each message is recorded: what happens while its box is on the
    // screen.
    std::function<void()> whileShown_;
    std::unique_ptr<MainWindow> window_;
};

// Hex pairs separated by blanks ("01 03 00") as bytes.
QByteArray Bytes(const char* hex);

// Readable failure messages (text and message boxes: tests/support/qt_printers.h).
void PrintTo(const QRect& rect, std::ostream* os);
void PrintTo(const QColor& colour, std::ostream* os);
