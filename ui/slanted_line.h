// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLine>
#include <QWidget>

namespace tq::ui {

// Line1: a plain line between two points of its parent, drawn in the window
// text colour. It covers just the rectangle spanned by its ends and takes no
// input.
class SlantedLine final : public QWidget
{
    Q_OBJECT

public:
    SlantedLine(QPoint from, QPoint to, QWidget* parent);

    // The ends, in the parent's coordinates.
    QLine Ends() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLine ends_;
};

}  // namespace tq::ui
