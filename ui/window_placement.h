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

// Moves `window`, not yet shown, beside `main` on `main`'s screen.
void PlaceBeside(QWidget& window, const QWidget& main);

// Places `window` beside `main` each time it is shown, as `main` stands then,
// until the user moves it; from then on it keeps the place the user gave it.
// Remembering a place the user never chose would bring the window back over
// `main` once `main` has moved. Owned by `window`.
void KeepBeside(QWidget& window, const QWidget& main);

}  // namespace tq::ui
