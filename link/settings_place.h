// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tq::link {

// The desktop entry an installation puts beside the program, as
// <prefix>/share/applications/<name> for <prefix>/bin/tq2296e.
inline constexpr char kDesktopEntryName[] = "tq2296e.desktop";
// The name of the settings folder under the user's configuration folder.
inline constexpr char kConfigFolderName[] = "tq2296e";

// The folder for comm.set, ports.map and the COMn links. A program folder
// that holds comm.set keeps them, and so does one this user may write to, so
// a copied folder is a portable tool. An installed program (its desktop entry
// beside it) or one in a folder it may not write to uses the user's
// configuration folder configDir instead, created when it is missing; so even
// root running the installed program writes nothing into the system's bin.
QString ChooseSettingsDir(const QString& programDir, const QString& configDir);

// The user's configuration folder shared by the window and the command line
// (whatever each program's own name): <XDG_CONFIG_HOME>/tq2296e, where
// xdgConfigHome is an absolute path, else <home>/.config/tq2296e. A relative
// value is ignored, as the XDG base directory rules say, so the folder does
// not depend on where the program was started.
QString UserConfigDir(const QString& xdgConfigHome, const QString& home);

// ChooseSettingsDir with UserConfigDir of this user's environment.
QString SettingsDirFor(const QString& programDir);

}  // namespace tq::link
