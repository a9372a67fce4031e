// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tq::link {

// language.set: the window's language, one line ("en" or "zh") ended by a
// line break, in the settings folder beside comm.set. A file of its own, so
// that comm.set keeps the one line other tools read.
inline constexpr char kLanguageFileName[] = "language.set";

// The first line of language.set without blanks around it; empty when the
// file is missing, unreadable or holds no short first line. The caller
// decides whether it names a language.
QString ReadLanguageChoice(const QString& settingsDir);

// Replaces language.set atomically with `code`; false when it could not be
// written, in which case the old file is left as it was.
bool WriteLanguageChoice(const QString& settingsDir, const QString& code);

}  // namespace tq::link
