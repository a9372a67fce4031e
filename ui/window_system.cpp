// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_system.h"

#include <QByteArray>
#include <QtGlobal>

namespace tq::ui {

void PrepareWindowSystem()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        // qputenv changes this process's own environment, so any process it starts later inherits
        // the setting too.
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
    }
}

}  // namespace tq::ui
