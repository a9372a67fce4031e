// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/counter_label.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QVarLengthArray>

// Where QPainter::drawText(rect, AlignHCenter | AlignTop, text) puts a single
// line, as Qt 6 computes it (qt_format_text, QTextLine::draw): the line's
// advance centred in the rectangle, the left end cut to Qt's 64ths of a pixel
// (truncated, as QFixed::fromReal does), the baseline the font's leading
// rounded up plus its ascent below the top; each glyph then one advance on.
// The glyph run drawn here goes to the same cached glyphs of the same font
// engine as drawText's, so the pixels are the same; the window's tests compare
// the two for many numbers.

namespace tq::ui {

namespace {

constexpr Qt::Alignment kCounterAlignment = Qt::AlignHCenter | Qt::AlignTop;

// Qt's layout keeps positions in 64ths of a pixel and cuts reals to them.
qreal Truncated64(qreal v)
{
    return static_cast<int>(v * 64.0) / 64.0;
}

// Every pair of digits side by side ("00" "01" ... "99"): shaped once, it
// shows whether the font moves or swaps a digit because of its neighbour.
QString EveryDigitPair()
{
    QString s;
    s.reserve(200);
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            s.append(QChar(u'0' + a)).append(QChar(u'0' + b));
        }
    }
    return s;
}

int DigitOf(QChar c)
{
    return c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1;
}

}  // namespace

CounterLabel::CounterLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    // A count is plain text, never markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    // Paints every pixel of what it repaints, its background included.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CounterLabel::ShowText(const QString& shown)
{
    if (shown == text()) {
        return;
    }
    // QLabel repaints its contents rectangle, which leaves out the columns
    // kept clear; a number reaching them repaints the whole label.
    if ((clearLeft_ > 0 || clearRight_ > 0) &&
        (ReachesClearColumns(text()) || ReachesClearColumns(shown))) {
        update();
    }
    setText(shown);
}

void CounterLabel::KeepClearOf(const QWidget& other)
{
    const QRect overlap = geometry() & other.geometry();
    if (overlap.isEmpty() || overlap.width() >= width()) {
        return;
    }
    clearLeft_ = overlap.left() == geometry().left() ? overlap.width() : 0;
    clearRight_ = overlap.right() == geometry().right() ? overlap.width() : 0;
    // The contents rectangle is what QLabel repaints on a new text; the text
    // itself is still placed in the whole label (see paintEvent).
    setContentsMargins(clearLeft_, 0, clearRight_, 0);
}

void CounterLabel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().brush(backgroundRole()));
    if (PaintDigits(painter)) {
        return;
    }
    // As QLabel draws plain text with no frame, margin or indent, in the
    // whole label.
    const QString shown = text();
    const bool rightToLeft = shown.isRightToLeft();
    const int flags = static_cast<int>(QStyle::visualAlignment(
                          rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, alignment())) |
                      (rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
    style()->drawItemText(&painter, rect(), flags, palette(), isEnabled(), shown, foregroundRole());
}

void CounterLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        digits_.built = false;
    }
    QLabel::changeEvent(event);
}

const CounterLabel::Digits& CounterLabel::DigitGlyphs()
{
    const qreal ratio = devicePixelRatioF();
    if (digits_.built && digits_.devicePixelRatio == ratio) {
        return digits_;
    }
    digits_ = Digits{};
    digits_.built = true;
    digits_.devicePixelRatio = ratio;

    const QString sample = EveryDigitPair();
    QTextLayout layout(sample, font(), this);
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();

    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1) {
        return digits_;  // digits from more than one font
    }
    const QList<quint32> glyphs = runs.front().glyphIndexes();
    const QList<QPointF> positions = runs.front().positions();
    const qsizetype n = sample.size();
    if (glyphs.size() != n || positions.size() != n || positions[0].x() != 0) {
        return digits_;
    }
    std::array<bool, 10> haveGlyph{};
    std::array<bool, 10> haveAdvance{};
    qint64 total64 = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const int k = DigitOf(sample[i]);
        const auto slot = static_cast<std::size_t>(k);
        if (positions[i].y() != positions[0].y() ||
            (haveGlyph[slot] && digits_.glyph[slot] != glyphs[i])) {
            return digits_;
        }
        digits_.glyph[slot] = glyphs[i];
        haveGlyph[slot] = true;
        const qreal next = i + 1 < n ? positions[i + 1].x() : line.horizontalAdvance();
        const qreal advance = next - positions[i].x();
        const int advance64 = static_cast<int>(std::lround(advance * 64));
        if (advance64 / 64.0 != advance ||
            (haveAdvance[slot] && digits_.advance64[slot] != advance64)) {
            return digits_;
        }
        digits_.advance64[slot] = advance64;
        haveAdvance[slot] = true;
        total64 += advance64;
    }
    if (total64 / 64.0 != line.horizontalAdvance()) {
        return digits_;
    }
    digits_.font = runs.front().rawFont();
    digits_.baseline = std::ceil(QFontMetricsF(font(), this).leading()) + positions[0].y();
    qreal overhang = 0;
    for (std::size_t k = 0; k < 10; ++k) {
        const QRectF ink = digits_.font.boundingRect(digits_.glyph[k]);
        overhang = std::max({overhang, -ink.left(), ink.right() - digits_.advance64[k] / 64.0});
    }
    // A pixel more for the edge that antialiasing shades.
    digits_.overhang = overhang + 1;
    digits_.usable = true;
    return digits_;
}

bool CounterLabel::ReachesClearColumns(const QString& shown)
{
    if (shown.isEmpty()) {
        return false;  // no ink at all
    }
    const Digits& d = DigitGlyphs();
    if (!d.usable || alignment() != kCounterAlignment) {
        return true;  // where its ink goes is not known here
    }
    int width64 = 0;
    for (const QChar c : shown) {
        const int k = DigitOf(c);
        if (k < 0) {
            return true;
        }
        width64 += d.advance64[static_cast<std::size_t>(k)];
    }
    const qreal left = Truncated64((width() - width64 / 64.0) / 2);
    return left - d.overhang < clearLeft_ ||
           left + width64 / 64.0 + d.overhang > width() - clearRight_;
}

bool CounterLabel::PaintDigits(QPainter& painter)
{
    const QString shown = text();
    if (shown.isEmpty()) {
        return true;  // QLabel draws nothing either
    }
    if (alignment() != kCounterAlignment) {
        return false;
    }
    const Digits& d = DigitGlyphs();
    if (!d.usable) {
        return false;
    }
    QVarLengthArray<quint32, 16> glyphs;
    QVarLengthArray<QPointF, 16> positions;
    int x64 = 0;
    for (const QChar c : shown) {
        const int k = DigitOf(c);
        if (k < 0) {
            return false;
        }
        glyphs.append(d.glyph[static_cast<std::size_t>(k)]);
        positions.append(QPointF(x64 / 64.0, 0));
        x64 += d.advance64[static_cast<std::size_t>(k)];
    }
    QGlyphRun run;
    run.setRawFont(d.font);
    run.setRawData(glyphs.constData(), positions.constData(), static_cast<int>(glyphs.size()));
    const QPointF origin(Truncated64((width() - x64 / 64.0) / 2), d.baseline);
    painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
    painter.drawGlyphRun(origin, run);
    return true;
}

}  // namespace tq::ui
