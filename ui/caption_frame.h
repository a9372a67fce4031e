#pragma once

#include <QGroupBox>

namespace tq::ui {

// A captioned frame drawn the way the operator's frames look: an etched
// border whose top line runs through the middle of the caption, the caption
// a little in from the left on the window's ground. Children keep the places
// they are given relative to the frame's top-left corner, caption included.
class CaptionFrame final : public QGroupBox
{
    Q_OBJECT

public:
    CaptionFrame(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tq::ui
