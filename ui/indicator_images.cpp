// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/indicator_images.h"

#include <QPainter>

namespace tq::ui {

using namespace tq::form;  // the panel's names are this file's vocabulary

namespace {

constexpr int kSide = 16;

struct Look
{
    QColor fill;
    QColor outline;
    QColor ground;
};

Look LookOf(Indicator state)
{
    const QColor grey(212, 208, 200);
    switch (state) {
        case Indicator::NotConnected:
            return {QColor(255, 0, 0), QColor(0, 0, 0), Qt::transparent};
        case Indicator::Busy:
            return {QColor(250, 238, 2), QColor(250, 238, 2).darker(250), grey};
        case Indicator::Connected:
            return {QColor(40, 250, 2), QColor(40, 250, 2).darker(250), grey};
    }
    return {};
}

}  // namespace

QImage IndicatorImage(Indicator state)
{
    const Look look = LookOf(state);
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(look.ground);

    QPainter painter(&image);
    // Hard pixel edges, as a 16x16 icon has: a smoothed edge would blend the
    // outline into the ground.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(look.outline, 1));
    painter.setBrush(look.fill);
    // An aliased outline of a 13x13 rectangle covers 14 pixels: 1 ... 14.
    painter.drawEllipse(QRect(1, 1, 13, 13));
    painter.fillRect(QRect(5, 5, 2, 2), QColor(255, 255, 255));
    painter.end();
    return image;
}

}  // namespace tq::ui
