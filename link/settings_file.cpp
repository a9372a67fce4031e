// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/settings_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace tq::link {

namespace {

// comm.set holds one short line; anything past this is not a settings file
// and is never read into memory.
constexpr qint64 kReadLimit = 4096;

QString SettingsPath(const QString& programDir)
{
    return QDir(programDir).filePath(QString::fromLatin1(kSettingsFileName));
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

// Reads the values one after another the way the file was always read: each
// value is a run of characters ended by a comma, blanks or a line break.
class ValueReader
{
public:
    ValueReader(const QByteArray& data, bool truncated) : data_(data), truncated_(truncated)
    {
        // A byte order mark left by a text editor is not part of the first value.
        if (data_.startsWith("\xEF\xBB\xBF")) {
            pos_ = 3;
        }
    }

    // The next value as a 16-bit signed integer; nullopt when there is none or
    // it is something else.
    std::optional<std::int16_t> Next()
    {
        if (!SkipSeparator()) {
            return std::nullopt;
        }
        const qsizetype begin = pos_;
        while (pos_ < data_.size() && !IsBlank(data_[pos_]) && !IsLineBreak(data_[pos_]) &&
               data_[pos_] != ',') {
            ++pos_;
        }
        // A value running into the read limit may have been cut short.
        if (pos_ == data_.size() && truncated_) {
            return std::nullopt;
        }
        return ToInt16(data_.mid(begin, pos_ - begin));
    }

private:
    // Skips blanks and line breaks with at most one comma among them (none
    // before the first value); false when that leaves nothing to read.
    bool SkipSeparator()
    {
        bool comma = first_;
        first_ = false;
        while (pos_ < data_.size()) {
            const char c = data_[pos_];
            if (c == ',') {
                if (comma) {
                    return false;  // an empty value
                }
                comma = true;
            } else if (!IsBlank(c) && !IsLineBreak(c)) {
                return true;
            }
            ++pos_;
        }
        return false;
    }

    static std::optional<std::int16_t> ToInt16(const QByteArray& text)
    {
        qsizetype i = 0;
        const bool negative = !text.isEmpty() && text[0] == '-';
        if (!text.isEmpty() && (text[0] == '-' || text[0] == '+')) {
            ++i;
        }
        if (i == text.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
            if (value > 32768) {
                return std::nullopt;  // stops before int could overflow
            }
        }
        if (negative) {
            value = -value;
        }
        if (value < -32768 || value > 32767) {
            return std::nullopt;
        }
        return static_cast<std::int16_t>(value);
    }

    QByteArray data_;
    bool truncated_;
    qsizetype pos_ = 0;
    bool first_ = true;
};

}  // namespace

bool CommSettingsRead::ok() const
{
    return port.has_value() && rate.has_value();
}

CommSettingsRead ReadCommSettings(const QString& programDir)
{
    CommSettingsRead result;
    QFile file(SettingsPath(programDir));
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    const QByteArray data = file.read(kReadLimit + 1);
    file.close();
    const bool truncated = data.size() > kReadLimit;

    ValueReader reader(truncated ? data.left(kReadLimit) : data, truncated);
    result.port = reader.Next();
    if (result.port) {
        result.rate = reader.Next();
    }
    return result;
}

bool WriteCommSettings(const QString& programDir, std::int16_t port, std::int16_t rate)
{
    // QSaveFile writes a temporary file beside comm.set and renames it over the
    // old one only once everything is written, so a full disk or a crash never
    // leaves half a line behind.
    //
    // Unbuffered, because Qt's QSaveFile overlooks a write that fails only when
    // its buffer is flushed at commit, and would then rename an empty file over
    // the old one.
    QSaveFile file(SettingsPath(programDir));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    const QByteArray line = QByteArray::number(port) + ',' + QByteArray::number(rate) + "\r\n";
    // An uncommitted QSaveFile removes its temporary file and keeps the old one.
    if (file.write(line) != line.size() || file.error() != QFileDevice::NoError) {
        return false;
    }
    return file.commit();
}

}  // namespace tq::link
