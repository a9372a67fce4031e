#pragma once

#include <QString>

namespace tq::link {

// The desktop entry an installation puts beside the program, as
// <prefix>/share/applications/<name> for <prefix>/bin/tq2296e.
inline constexpr char kDesktopEntryName[] = "tq2296e.desktop";

// The folder for comm.set, ports.map and the COMn links. A program folder
// that holds comm.set keeps them, and so does one this user may write to, so
// a copied folder is a portable tool. An installed program (its desktop entry
// beside it) or one in a folder it may not write to uses the user's
// configuration folder configDir instead, created when it is missing; so even
// root running the installed program writes nothing into the system's bin.
QString ChooseSettingsDir(const QString& programDir, const QString& configDir);

// ChooseSettingsDir with QStandardPaths' application configuration folder.
QString SettingsDirFor(const QString& programDir);

}  // namespace tq::link
