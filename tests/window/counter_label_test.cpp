// SPDX-License-Identifier: GPL-3.0-or-later
#include <ostream>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>

#include <gtest/gtest.h>

#include "ui/counter_label.h"
#include "ui/window_fonts.h"

using namespace tq::ui;

// The counters paint their numbers from glyphs shaped once; what they show
// must be what a QLabel shows for the same text, pixel for pixel, in the
// window's font and at the counters' sizes, numbers wider than the label and
// texts that are not numbers included.

namespace {

struct CounterCase
{
    const char* name;
    const char16_t* text;
    int width;                 // the counters are 57 and 49 pixels wide, 17 high
    QColor colour = QColor();  // the label's own text colour; none: the window's
};

void PrintTo(const CounterCase& c, std::ostream* os)
{
    *os << c.name;
}

// The label as the window had it before it had a counter of its own.
void LookLikeACounter(QLabel& label, const CounterCase& c)
{
    label.setGeometry(0, 0, c.width, 17);
    label.setFixedSize(c.width, 17);
    label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (c.colour.isValid()) {
        QPalette palette = label.palette();
        palette.setColor(QPalette::WindowText, c.colour);
        label.setPalette(palette);
    }
}

int DifferentPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) {
        return a.width() * a.height();
    }
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return n;
}

class CounterLabelLook : public ::testing::TestWithParam<CounterCase>
{
};

TEST_P(CounterLabelLook, IsAQLabelsPixelForPixel)
{
    const CounterCase& c = GetParam();
    QWidget window;
    window.setFont(WindowFont(QApplication::font()));
    const QString text = QString::fromUtf16(c.text);

    QLabel reference(&window);
    reference.setTextFormat(Qt::PlainText);
    reference.setAutoFillBackground(true);
    LookLikeACounter(reference, c);
    reference.setText(text);

    CounterLabel counter(QStringLiteral("0"), &window);
    LookLikeACounter(counter, c);
    // Painted once with another number first, as in the window.
    (void)counter.grab();
    counter.ShowText(text);

    EXPECT_EQ(counter.text(), text);
    const QImage expected = reference.grab().toImage();
    const QImage shown = counter.grab().toImage();
    EXPECT_EQ(DifferentPixels(shown, expected), 0)
        << "\"" << text.toStdString() << "\" in " << c.width << " pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CounterLabelLook,
    ::testing::Values(
        CounterCase{"Zero", u"0", 57}, CounterCase{"One", u"1", 57}, CounterCase{"Seven", u"7", 49},
        CounterCase{"Ten", u"10", 57}, CounterCase{"FortyTwo", u"42", 49},
        CounterCase{"Ninety", u"90", 57}, CounterCase{"OneHundred", u"100", 49},
        CounterCase{"EveryDigit", u"1234567890", 57}, CounterCase{"Wrap", u"65535", 49},
        CounterCase{"PastTheWrap", u"65536", 57}, CounterCase{"EightNines", u"99999999", 49},
        // Wider than the label: cut at both edges.
        CounterCase{"LargestCount", u"2147483647", 57},
        CounterCase{"LargestCountNarrow", u"2147483647", 49},
        CounterCase{"ManyDigits", u"31415926535897932384", 57}, CounterCase{"Empty", u"", 57},
        CounterCase{"Negative", u"-1", 57}, CounterCase{"Letters", u"abc", 49},
        CounterCase{"Blank", u"1 2", 57}, CounterCase{"Markup", u"<b>1</b>", 57},
        CounterCase{"ArabicIndic", u"\u0661\u0662\u0663", 57}, CounterCase{"Chinese", u"测试", 57},
        CounterCase{"Red", u"1234", 57, QColor(255, 0, 0)}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
