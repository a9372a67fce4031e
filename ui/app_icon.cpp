// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tq::ui {

namespace {

// Drawn on a 64-unit grid and scaled to each size.
QPixmap IconPixmap(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(side / 64.0, side / 64.0);

    // Ground: a rounded square in a deep teal.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 96, 128));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    // Thermometer: white tube and bulb, red mercury.
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(15, 9, 12, 36), 6, 6);
    p.drawEllipse(QPointF(21, 47), 9, 9);
    p.setBrush(QColor(220, 30, 30));
    p.drawRect(QRectF(18.5, 24, 5, 22));
    p.drawEllipse(QPointF(21, 47), 6, 6);

    // Water drop.
    QPainterPath drop;
    drop.moveTo(45, 14);
    drop.cubicTo(45, 14, 56, 30, 56, 38);
    drop.cubicTo(56, 44.5, 51, 49, 45, 49);
    drop.cubicTo(39, 49, 34, 44.5, 34, 38);
    drop.cubicTo(34, 30, 45, 14, 45, 14);
    p.setBrush(QColor(120, 200, 255));
    p.drawPath(drop);
    p.end();
    return pixmap;
}

}  // namespace

QPixmap AppIconPixmap(int side)
{
    return IconPixmap(side);
}

QIcon AppIcon()
{
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128}) {
        icon.addPixmap(IconPixmap(side));
    }
    return icon;
}

}  // namespace tq::ui
