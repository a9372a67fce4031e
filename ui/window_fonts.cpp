// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_fonts.h"

#include <QStringList>

namespace tq::ui {

QFont WindowFont(const QFont& desktop)
{
    QFont font = desktop;
    // Half-width Latin letters and blanks beside full-width Chinese, as in
    // 宋体: the captions' blanks (the gap in "将地址       改为") and widths are
    // measured in them.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Sans Mono CJK SC")});
    font.setPointSize(9);
    return font;
}

QFont ReadingFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN")});
    font.setStyleHint(QFont::Serif);
    font.setPointSize(36);
    return font;
}

QFont PictureCaptionFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Perpetua Titling MT")});
    font.setStyleHint(QFont::Serif);
    font.setPointSize(18);
    font.setWeight(QFont::Light);
    return font;
}

}  // namespace tq::ui
