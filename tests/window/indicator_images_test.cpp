// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/indicator_images.h"

#include <gtest/gtest.h>

#include "tests/support/layer_names.h"
#include "window_fixture.h"

using namespace tq::ui;

namespace {

struct Look
{
    Indicator state;
    QColor fill;
    QColor ground;  // transparent for the red image
    bool blackOutline;
};

void PrintTo(const Look& look, std::ostream* os)
{
    *os << "indicator " << static_cast<int>(look.state);
}

class IndicatorImageTest : public ::testing::TestWithParam<Look>
{
};

int Lightness(QColor c)
{
    return c.red() + c.green() + c.blue();
}

TEST_P(IndicatorImageTest, DiscWithOutlineAndHighlightOnItsGround)
{
    const Look& look = GetParam();
    const QImage image = IndicatorImage(look.state);
    ASSERT_EQ(image.size(), QSize(16, 16));

    // The corners are ground.
    for (const QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)}) {
        EXPECT_EQ(image.pixelColor(corner), look.ground) << corner.x() << "," << corner.y();
    }
    // The middle row crosses 14 pixels of disc, outline included.
    int across = 0;
    for (int x = 0; x < 16; ++x) {
        across += image.pixelColor(x, 8) != look.ground ? 1 : 0;
    }
    EXPECT_EQ(across, 14);

    const QColor centre = image.pixelColor(9, 9);
    EXPECT_EQ(centre, look.fill);
    // The leftmost disc pixel of the middle row is outline: one pixel, darker.
    const QColor outline = image.pixelColor(1, 8);
    EXPECT_EQ(outline.alpha(), 255);
    EXPECT_LT(Lightness(outline), Lightness(look.fill));
    if (look.blackOutline) {
        EXPECT_EQ(outline, QColor(0, 0, 0));
    }
    EXPECT_EQ(image.pixelColor(2, 8), look.fill);

    // A 2x2 highlight up and left of the centre, lighter than the fill.
    int light = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (Lightness(image.pixelColor(x, y)) > Lightness(look.fill) &&
                image.pixelColor(x, y) != look.ground) {
                ++light;
            }
        }
    }
    EXPECT_EQ(light, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Indicator, IndicatorImageTest,
    ::testing::Values(Look{Indicator::NotConnected, QColor(255, 0, 0), QColor(0, 0, 0, 0), true},
                      Look{Indicator::Busy, QColor(250, 238, 2), QColor(212, 208, 200), false},
                      Look{Indicator::Connected, QColor(40, 250, 2), QColor(212, 208, 200), false}),
    [](const auto& p) { return std::to_string(static_cast<int>(p.param.state)); });

}  // namespace
