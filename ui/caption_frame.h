// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QGroupBox>
#include <QPixmap>
#include <QString>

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
    void changeEvent(QEvent* event) override;

private:
    // The caption as drawn, and what it was drawn from.
    QPixmap captionImage_;
    QString captionTitle_;
    QFont captionFont_;
};

}  // namespace tq::ui
