// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/settings_place.h"

#include <QDir>
#include <QFileInfo>

#include "link/settings_file.h"

namespace tq::link {

namespace {

// True when the program sits in an installed layout: for programDir /usr/bin this looks for
// /usr/share/applications/tq2296e.desktop.
bool Installed(const QString& programDir)
{
    return QFileInfo::exists(
        QDir(programDir)
            .filePath(QStringLiteral("../share/applications/%1").arg(kDesktopEntryName)));
}

}  // namespace

QString ChooseSettingsDir(const QString& programDir, const QString& configDir)
{
    // An existing comm.set keeps the program folder even when it is installed or read-only;
    // otherwise only an uninstalled, writable folder qualifies.
    if (QFileInfo::exists(QDir(programDir).filePath(QString::fromLatin1(kSettingsFileName))) ||
        (!Installed(programDir) && QFileInfo(programDir).isWritable())) {
        return programDir;
    }
    // Should this fail, start-up finds no comm.set and saving says it failed.
    QDir().mkpath(configDir);
    return configDir;
}

QString UserConfigDir(const QString& xdgConfigHome, const QString& home)
{
    // An empty or relative XDG_CONFIG_HOME falls back to home/.config.
    const QString base = QDir::isAbsolutePath(xdgConfigHome)
                             ? xdgConfigHome
                             : QDir(home).filePath(QStringLiteral(".config"));
    return QDir::cleanPath(QDir(base).filePath(QString::fromLatin1(kConfigFolderName)));
}

QString SettingsDirFor(const QString& programDir)
{
    // The environment and home folder are read anew on each call.
    return ChooseSettingsDir(
        programDir, UserConfigDir(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath()));
}

}  // namespace tq::link
