#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

namespace tq::ui {

// Holds back the painting of a window between a request and its reply, so
// that what both change reaches the screen together, once. The controls
// take their new contents at once (reading them back is unaffected); only
// the window's update request waits. A reply that is late lets the paint
// through after kLateMs, so the operator sees the busy state. A minimised or
// hidden window paints nothing; it is brought up to date when shown again.
class PaintHold final : public QObject
{
public:
    static constexpr int kLateMs = 30;

    explicit PaintHold(QWidget& window);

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
    QTimer late_;
    bool holding_ = false;
    bool deferred_ = false;  // an update request was held back
};

}  // namespace tq::ui
