// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/paint_hold.h"

#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace tq::ui {

// The hold is a child of the window, so it is destroyed with it, and it filters the window's
// events from construction on.
PaintHold::PaintHold(QWidget& window, std::function<void()> onRelease)
    : QObject(&window), window_(window), onRelease_(std::move(onRelease))
{
    late_.setSingleShot(true);
    // A precise timer, so the paint of a late reply comes close to kLateMs (30 ms) after Hold
    // rather than at a coarser timer step.
    late_.setTimerType(Qt::PreciseTimer);
    late_.setInterval(kLateMs);
    connect(&late_, &QTimer::timeout, this, [this] { Release(); });
    window_.installEventFilter(this);
}

void PaintHold::Hold()
{
    holding_ = true;
    // Each Hold restarts the timer, so two requests in a row hold painting until kLateMs after the
    // second.
    late_.start();
}

void PaintHold::Release()
{
    late_.stop();
    holding_ = false;
    // onRelease runs before PaintDeferred, so the controls already have their held texts when the
    // one update request is posted.
    if (onRelease_) {
        onRelease_();
    }
    PaintDeferred();
}

bool PaintHold::MayPaint() const
{
    return !holding_ && window_.isVisible() && !window_.isMinimized();
}

void PaintHold::PaintDeferred()
{
    if (deferred_ && MayPaint()) {
        deferred_ = false;
        // Qt sends no further update request while one is outstanding, so the
        // held one is posted again; the dirty regions have been kept meanwhile.
        QCoreApplication::postEvent(&window_, new QEvent(QEvent::UpdateRequest),
                                    Qt::LowEventPriority);
    }
}

bool PaintHold::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &window_) {
        switch (event->type()) {
            case QEvent::UpdateRequest:
                // While held, hidden or minimised, the update request is swallowed and remembered;
                // returning true keeps it from the window.
                if (!MayPaint()) {
                    deferred_ = true;
                    return true;
                }
                deferred_ = false;
                break;
            // Showing or restoring the window posts any update request held back while it could
            // not paint.
            case QEvent::Show:
            case QEvent::WindowStateChange:
                PaintDeferred();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tq::ui
