#include "link/settings_place.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "link/settings_file.h"

namespace tq::link {

namespace {

bool Installed(const QString& programDir)
{
    return QFileInfo::exists(
        QDir(programDir)
            .filePath(QStringLiteral("../share/applications/%1").arg(kDesktopEntryName)));
}

}  // namespace

QString ChooseSettingsDir(const QString& programDir, const QString& configDir)
{
    if (QFileInfo::exists(QDir(programDir).filePath(QString::fromLatin1(kSettingsFileName))) ||
        (!Installed(programDir) && QFileInfo(programDir).isWritable())) {
        return programDir;
    }
    // Should this fail, start-up finds no comm.set and saving says it failed.
    QDir().mkpath(configDir);
    return configDir;
}

QString SettingsDirFor(const QString& programDir)
{
    return ChooseSettingsDir(programDir,
                             QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

}  // namespace tq::link
