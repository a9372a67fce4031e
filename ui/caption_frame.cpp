// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/caption_frame.h"

#include <QPaintEvent>
#include <QPainter>

namespace tq::ui {

namespace {

// Space between the frame's left edge and its caption, and around the caption.
constexpr int kCaptionIndent = 6;
constexpr int kCaptionPadding = 2;

}  // namespace

CaptionFrame::CaptionFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

void CaptionFrame::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int top = metrics.height() / 2;
    const QRect border(0, top, width() - 2, height() - top - 2);

    // Etched: a dark line with a light one just inside and below it.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(border);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(border.translated(1, 1));

    if (title().isEmpty()) {
        return;
    }
    // A control inside the frame that changes repaints the frame behind it.
    // The caption's text is shaped each time it is measured or drawn, the
    // costly part of such a paint, so it is drawn once into an image.
    const qreal ratio = devicePixelRatioF();
    if (captionImage_.isNull() || captionTitle_ != title() || captionFont_ != font() ||
        captionImage_.devicePixelRatio() != ratio) {
        captionTitle_ = title();
        captionFont_ = font();
        const QSize size(metrics.horizontalAdvance(captionTitle_) + 2 * kCaptionPadding,
                         metrics.height());
        captionImage_ = QPixmap(size * ratio);
        captionImage_.setDevicePixelRatio(ratio);
        QPainter image(&captionImage_);
        image.fillRect(QRect(QPoint(0, 0), size), palette().brush(backgroundRole()));
        image.setFont(font());
        image.setPen(palette().color(QPalette::WindowText));
        image.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, captionTitle_);
    }
    const QRect caption(QPoint(kCaptionIndent, 0), captionImage_.deviceIndependentSize().toSize());
    if (event->region().intersects(caption)) {
        painter.drawPixmap(caption.topLeft(), captionImage_);
    }
}

void CaptionFrame::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        captionImage_ = QPixmap();
    }
    QGroupBox::changeEvent(event);
}

}  // namespace tq::ui
