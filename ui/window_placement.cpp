// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_placement.h"

#include <algorithm>

#include <QScreen>
#include <QWidget>

namespace tq::ui {

QPoint BesidePosition(const QRect& beside, const QSize& size, const QRect& screen)
{
    // Kept inside the screen as far as it is large enough.
    const auto clampX = [&](int x) {
        return std::max(screen.left(), std::min(x, screen.right() + 1 - size.width()));
    };
    const auto clampY = [&](int y) {
        return std::max(screen.top(), std::min(y, screen.bottom() + 1 - size.height()));
    };
    const int right = beside.right() + 1;
    if (right + size.width() <= screen.right() + 1) {
        return {right, clampY(beside.top())};
    }
    const int left = beside.left() - size.width();
    if (left >= screen.left()) {
        return {left, clampY(beside.top())};
    }
    const int below = beside.bottom() + 1;
    if (below + size.height() <= screen.bottom() + 1) {
        return {clampX(beside.left()), below};
    }
    return {clampX(right), clampY(beside.top())};
}

void PlaceBeside(QWidget& window, const QWidget& main)
{
    const QScreen* screen = main.screen();
    if (!screen) {
        return;
    }
    const QRect free = screen->availableGeometry();
    // Not yet shown, the window has no frame of its own: the main window's
    // border is the best guess of it.
    const QSize border = main.frameGeometry().size() - main.geometry().size();
    QSize size = window.size().boundedTo(free.size() - border);
    window.resize(size);
    window.move(BesidePosition(main.frameGeometry(), size + border, free));
}

}  // namespace tq::ui
