#pragma once

#include <ostream>

#include <QString>

#include "ui/memory_panel.h"

// Readable test failure output for Qt text and recorded message boxes, found by
// GoogleTest through argument-dependent lookup.
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const ShownMessage& message, std::ostream* os);
