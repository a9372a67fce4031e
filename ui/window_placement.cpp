// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_placement.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <QEvent>
#include <QPointer>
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

namespace {

// Watches the window's showing and hiding. A window that is hidden where it
// was placed (give or take what the window manager adds for the frame) was
// not moved by the user, and is placed afresh when shown again.
class BesidePlacement final : public QObject
{
public:
    BesidePlacement(QWidget& window, const QWidget& main)
        : QObject(&window), window_(window), main_(&main)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Spontaneous ones come with minimising and restoring, which move
        // nothing.
        if (watched != &window_ || event->spontaneous()) {
            return false;
        }
        if (event->type() == QEvent::Show && !userPlaced_ && main_) {
            // Sent before the window is on the screen: it appears there.
            PlaceBeside(window_, *main_);
            placedAt_ = window_.pos();
        } else if (event->type() == QEvent::Hide && placedAt_ && !userPlaced_) {
            const QSize border =
                main_ ? main_->frameGeometry().size() - main_->geometry().size() : QSize();
            const QPoint moved = window_.pos() - *placedAt_;
            userPlaced_ = std::abs(moved.x()) > border.width() + kSlack ||
                          std::abs(moved.y()) > border.height() + kSlack;
        }
        return false;
    }

private:
    static constexpr int kSlack = 2;

    QWidget& window_;
    QPointer<const QWidget> main_;
    std::optional<QPoint> placedAt_;
    bool userPlaced_ = false;
};

}  // namespace

void KeepBeside(QWidget& window, const QWidget& main)
{
    new BesidePlacement(window, main);
}

}  // namespace tq::ui
