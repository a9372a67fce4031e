// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>

#include <QString>

#include "link/port.h"
#include "tests/support/memory_panel.h"

// Readable test failure output for Qt text, port events and recorded message
// boxes, found by GoogleTest through argument-dependent lookup, so each lives
// in the namespace of what it prints.
void PrintTo(const QString& text, std::ostream* os);

namespace tq::link {
void PrintTo(ComEvent event, std::ostream* os);
}  // namespace tq::link

namespace tq::test {
void PrintTo(const ShownMessage& message, std::ostream* os);
}  // namespace tq::test
