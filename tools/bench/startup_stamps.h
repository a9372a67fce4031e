// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the start-up probes (the tool's and the plain Qt peer's) print, one
// key=value line each, for tq2296e-bench's start-up rows: the steady clock in
// nanoseconds at each step, comparable with the clock of the process that
// launched them (the same CLOCK_MONOTONIC), and the resident memory once the
// window has been on screen for a second.

#include <functional>

class QWidget;

namespace startup {

// The steady clock now, in nanoseconds.
long long NowNs();

// Prints `key`=now.
void Stamp(const char* key);

// Resolves the window's three fonts as painting them would (the font
// database, fontconfig's match, the font files, a CJK glyph each) and stamps
// "fonts_ns".
void ResolveWindowFonts();

// Once `window` has been shown: waits until the window system exposes it and
// its first paint is done, stamps "painted_ns", and a second later prints its
// memory and runs `done`.
void AfterShown(QWidget& window, const std::function<void()>& done);

}  // namespace startup
