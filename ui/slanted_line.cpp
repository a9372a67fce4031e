// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/slanted_line.h"

#include <algorithm>

#include <QPainter>

namespace tq::ui {

SlantedLine::SlantedLine(QPoint from, QPoint to, QWidget* parent) : QWidget(parent), ends_(from, to)
{
    // The bounds are normalised, so the ends may come in any order: (10,40) to (30,5) gives the
    // rectangle from (10,5) to (30,40).
    setGeometry(QRect(QPoint(std::min(from.x(), to.x()), std::min(from.y(), to.y())),
                      QPoint(std::max(from.x(), to.x()), std::max(from.y(), to.y()))));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QLine SlantedLine::Ends() const
{
    return ends_;
}

void SlantedLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    // The ends are in parent coordinates, so they are shifted by -pos() into the widget's own.
    painter.drawLine(ends_.translated(-pos()));
}

}  // namespace tq::ui
