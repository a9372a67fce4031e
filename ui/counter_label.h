// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

#include <QLabel>
#include <QRawFont>

namespace tq::ui {

// lblCounter and lblErrCounter: a label whose number changes at every
// transaction while polling. It looks exactly as a QLabel with the same text,
// font, colours and alignment does, and QLabel's text() reads what it shows;
// only the painting is its own, for a new number costs the most of anything
// the window does per transaction:
//
// - A string of digits is drawn from glyphs shaped once (the font's glyph and
//   advance for each digit), placed where QPainter::drawText would place them,
//   instead of shaping and laying out the text again at every paint. Any other
//   text, or a font that shapes digits differently beside each other (kerning),
//   is drawn the way QLabel draws it.
// - It fills its own background (an opaque widget), so neither the frame
//   behind it nor a second painter for the background is involved.
// - Columns at its edge that another widget lies over (the slanted line) can be
//   left out of the repaint of a new number, as long as neither number reaches
//   them, so that the other widget and what is behind it are not painted again.
class CounterLabel final : public QLabel
{
    Q_OBJECT

public:
    CounterLabel(const QString& text, QWidget* parent);

    // Shows text, repainting what a change needs.
    void ShowText(const QString& text);

    // Leaves the columns of `other` (in the parent's coordinates) that overlap
    // this label at its left or right edge out of the repaint of a new number.
    void KeepClearOf(const QWidget& other);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The digits as the font shapes them, for the paint device at hand.
    struct Digits
    {
        bool built = false;
        bool usable = false;
        qreal devicePixelRatio = 0;
        QRawFont font;
        std::array<quint32, 10> glyph{};
        std::array<int, 10> advance64{};  // in 64ths of a pixel, as Qt's layout keeps them
        qreal baseline = 0;               // below the top of the text's rectangle
        qreal overhang = 0;               // how far ink may reach past the advances
    };

    const Digits& DigitGlyphs();
    // Draws the text from the digits' glyphs; false for a text it cannot.
    bool PaintDigits(QPainter& painter);
    // Whether text may put ink into the columns kept clear.
    bool ReachesClearColumns(const QString& text);

    Digits digits_;
    // Leftmost and rightmost columns a new number repaints; the rest of the
    // width is kept clear (see KeepClearOf).
    int clearLeft_ = 0;
    int clearRight_ = 0;
};

}  // namespace tq::ui
