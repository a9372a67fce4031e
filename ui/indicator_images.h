// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include "form/panel.h"

namespace tq::ui {

// The picture of a link indicator image: a 16x16 square holding a disc 14
// pixels across with a darker one-pixel outline and a 2x2 light highlight up
// and left of its centre. Not connected: red, black outline, on a transparent
// ground. Busy: yellow (250,238,2); connected: green (40,250,2); both on an
// opaque light grey (212,208,200) ground.
QImage IndicatorImage(form::Indicator state);

}  // namespace tq::ui
