// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "link/settings_file.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/layer_names.h"

namespace {

// Far below the size past which the reader stops looking, so that adding a
// line cannot push the two values out of what it reads.
constexpr std::size_t kSmallFile = 1024;

QString ProgramDir()
{
    static const QTemporaryDir dir;
    Require(dir.isValid(), "a temporary program directory");
    return dir.path();
}

void WriteFile(const QByteArray& content)
{
    QFile file(QDir(ProgramDir()).filePath(QString::fromLatin1(kSettingsFileName)));
    Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "comm.set can be written");
    Require(file.write(content) == content.size(), "comm.set is written whole");
}

QByteArray ReadFile()
{
    QFile file(QDir(ProgramDir()).filePath(QString::fromLatin1(kSettingsFileName)));
    Require(file.open(QIODevice::ReadOnly), "comm.set can be read");
    return file.readAll();
}

bool SameValues(const CommSettingsRead& a, const CommSettingsRead& b)
{
    return a.port == b.port && a.rate == b.rate;
}

}  // namespace

void FuzzSettingsFile(const std::uint8_t* data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    WriteFile(content);
    const CommSettingsRead read = ReadCommSettings(ProgramDir());
    Require(read.port.has_value() || !read.rate.has_value(), "no rate is read without a port");
    if (!read.ok()) {
        return;
    }

    // Whatever follows the line is not read.
    if (size < kSmallFile) {
        WriteFile(content + "\r\n" + content);
        Require(SameValues(ReadCommSettings(ProgramDir()), read), "an extra line changes nothing");
    }

    // What was read, saved and read again, is the same, in the one-line form.
    Require(WriteCommSettings(ProgramDir(), *read.port, *read.rate), "the values can be saved");
    Require(ReadFile() ==
                QByteArray::number(*read.port) + ',' + QByteArray::number(*read.rate) + "\r\n",
            "comm.set is saved as one line ended by CR LF");
    Require(SameValues(ReadCommSettings(ProgramDir()), read), "saved values read back the same");
}
