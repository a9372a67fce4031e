// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QObject>
#include <QTimer>

class QWidget;

namespace tq::ui {

// Holds back the painting of a window between a request and its reply, so
// that what both change reaches the screen together, once. The window may
// keep the contents its handlers give its controls meanwhile and hand them
// over in onRelease, so that a control emptied by the request and filled
// with the same text by the reply is not painted at all; the window's update
// request waits in any case. A reply that is late lets the paint
// through after kLateMs, so the operator sees the busy state. A minimised or
// hidden window paints nothing; it is brought up to date when shown again.
class PaintHold final : public QObject
{
public:
    static constexpr int kLateMs = 30;

    // onRelease runs as the hold ends, before anything is painted.
    explicit PaintHold(QWidget& window, std::function<void()> onRelease = {});

    // A request has gone out: hold painting until Release or the reply is late.
    void Hold();
    // The reply has been handled: paint what changed, once.
    void Release();
    bool Holding() const
    {
        return holding_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool MayPaint() const;
    void PaintDeferred();

    QWidget& window_;
    std::function<void()> onRelease_;
    QTimer late_;
    bool holding_ = false;
    bool deferred_ = false;  // an update request was held back
};

}  // namespace tq::ui
