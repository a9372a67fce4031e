// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/settings_dir.h"

#include <QDir>
#include <QFile>

#include "link/settings_file.h"
#include "tests/support/layer_names.h"

namespace tq::test {

namespace {

// Every accessor builds the file path through this, so all of them use the one name that the link
// layer's settings code defines.
QString SettingsPath(const QString& dir)
{
    return QDir(dir).filePath(QString::fromLatin1(kSettingsFileName));
}

}  // namespace

QString SettingsDir::Path() const
{
    return dir_.path();
}

void SettingsDir::Put(const QByteArray& bytes) const
{
    QFile file(SettingsPath(Path()));
    // Truncate makes sure that shorter bytes leave nothing of an earlier file behind; if the open
    // fails, nothing is written and no error is given.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

QByteArray SettingsDir::Contents() const
{
    QFile file(SettingsPath(Path()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool SettingsDir::HasSettingsFile() const
{
    return QFile::exists(SettingsPath(Path()));
}

QStringList SettingsDir::Entries() const
{
    // NoDotAndDotDot leaves out "." and "..", so an empty directory gives an empty list.
    return QDir(Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

}  // namespace tq::test
