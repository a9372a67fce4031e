// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

namespace tq::ui {

// The font of most of frmMain: "宋体" at 9 points, the font its 255-twip rows
// are made for, or a CJK font with the same half-width Latin letters where
// that family is missing.
QFont WindowFont(const QFont& desktop);

// txtValue(0) and txtValue(1): "宋体" at 36 points, or the nearest installed
// CJK serif where that family is missing (as on most Linux desktops).
QFont ReadingFont();

// The four captions inside PictureShow: "Perpetua Titling MT" at 18 points,
// light, or an installed serif where that family is missing.
QFont PictureCaptionFont();

}  // namespace tq::ui
