// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tq::ui {

// Where a window of frame size `size` goes beside a window whose frame is
// `beside`, on a screen whose free area is `screen`: to its right where that
// fits, else to its left, else below it; where none fits, as near the right
// as the screen allows. The top left corner of its frame.
QPoint BesidePosition(const QRect& beside, const QSize& size, const QRect& screen);

// Moves `window`, not yet shown, beside `main` on `main`'s screen. Once the
// user moves it, it stays where it was put: hidden and shown again it keeps
// its place.
void PlaceBeside(QWidget& window, const QWidget& main);

}  // namespace tq::ui
