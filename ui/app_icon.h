// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>

namespace tq::ui {

// The program's own icon: a thermometer beside a water drop, for the
// temperature and humidity the tool reads. Needs a QGuiApplication.
QIcon AppIcon();

// The icon drawn at side × side pixels, for the installed icon files.
QPixmap AppIconPixmap(int side);

}  // namespace tq::ui
