// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/language_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace tq::link {

namespace {

// The file holds a two-letter code; anything longer is not read into memory.
constexpr qint64 kReadLimit = 64;

QString LanguagePath(const QString& settingsDir)
{
    return QDir(settingsDir).filePath(QString::fromLatin1(kLanguageFileName));
}

}  // namespace

QString ReadLanguageChoice(const QString& settingsDir)
{
    QFile file(LanguagePath(settingsDir));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    // Reads one byte past the limit so that a file over 64 bytes can be told from one of exactly
    // 64; a longer file gives an empty choice, not a cut one.
    const QByteArray data = file.read(kReadLimit + 1);
    if (data.size() > kReadLimit) {
        return QString();
    }
    // Only the text before the first line break counts; a file without one, such as "zh" with no
    // newline, is taken whole.
    const qsizetype end = data.indexOf('\n');
    return QString::fromUtf8(end < 0 ? data : data.left(end)).trimmed();
}

bool WriteLanguageChoice(const QString& settingsDir, const QString& code)
{
    QSaveFile file(LanguagePath(settingsDir));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray line = code.toUtf8() + '\n';
    // True only when every byte went out and the commit took; otherwise the old file is left in
    // place.
    return file.write(line) == line.size() && file.commit();
}

}  // namespace tq::link
