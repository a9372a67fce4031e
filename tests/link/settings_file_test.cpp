// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/settings_file.h"

#include <QDir>

#include <ostream>

#include <gtest/gtest.h>

#include "tests/support/blocked_writes.h"
#include "tests/support/layer_names.h"
#include "tests/support/qt_printers.h"
#include "tests/support/settings_dir.h"

namespace {

using Int16 = std::optional<std::int16_t>;
// The expected value for a field the read must not yield, whether the text there is missing,
// malformed or out of the 16-bit range.
constexpr Int16 kNone = std::nullopt;

// One file to read: bytes are written as the whole settings file, port and rate are the values the
// read must return, and name becomes the test's name.
struct ReadCase
{
    const char* name;
    QByteArray bytes;
    Int16 port;
    Int16 rate;
};

// The case by its name in test listings.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each parameter gets its own SettingsDir, so no case sees another case's file.
class ReadCommSettingsTest : public ::testing::TestWithParam<ReadCase>
{
protected:
    SettingsDir dir;
};

TEST_P(ReadCommSettingsTest, TakesTheFirstTwo16BitIntegers)
{
    dir.Put(GetParam().bytes);
    const CommSettingsRead read = ReadCommSettings(dir.Path());
    EXPECT_EQ(read.port, GetParam().port);
    EXPECT_EQ(read.rate, GetParam().rate);
    // ok() must hold only when both values were read: "PortOnly" gives port 3 and no rate, so ok()
    // is false.
    EXPECT_EQ(read.ok(), GetParam().port && GetParam().rate);
}

// A file of n blanks followed by text.
QByteArray AfterBlanks(qsizetype n, const char* text)
{
    // Blanks push the text toward the read limit without changing the values; with n = 4091, '3'
    // sits at offset 4091 and "9600" covers offsets 4093 to 4096.
    return QByteArray(n, ' ') + text;
}

// A bad port also costs the rate ("PortTooLargeFor16Bits" gives neither), but a bad rate keeps the
// port: 38400 exceeds 32767, so "RateTooLargeFor16Bits" reads port 3 and no rate.
const ReadCase kReadCases[] = {
    {"AsSaved", "3,9600\r\n", 3, 9600},
    {"RateZero", "4,0\r\n", 4, 0},
    {"NoLineEnd", "3,9600", 3, 9600},
    {"BlankSeparated", "3 9600\r\n", 3, 9600},
    {"LineSeparated", "3\r\n9600\r\n", 3, 9600},
    {"BlanksAroundComma", "  3 , 9600 \r\n", 3, 9600},
    {"LeadingZerosAndSign", "+003,-0009600\n", 3, -9600},
    {"Int16Limits", "-32768,32767", -32768, 32767},
    {"LaterLinesIgnored", "3,9600\r\n7,4800\r\n", 3, 9600},
    {"TextAfterSecondValueIgnored", "3,9600,junk here", 3, 9600},
    {"ByteOrderMarkOfAnEditor",
     "\xEF\xBB\xBF"
     "5,19200\r\n",
     5, 19200},
    {"RateTooLargeFor16Bits", "3,38400\r\n", 3, kNone},
    {"PortTooLargeFor16Bits", "32768,9600", kNone, kNone},
    {"ManyDigits", "99999999999999999999999,9600", kNone, kNone},
    {"PortOnly", "3\r\n", 3, kNone},
    {"EmptyRate", "3,,9600\r\n", 3, kNone},
    {"EmptyPort", ",3,9600\r\n", kNone, kNone},
    {"RateWithTrailingText", "3,9600baud\r\n", 3, kNone},
    {"Fraction", "3.5,9600\r\n", kNone, kNone},
    {"PortName", "COM3,9600\r\n", kNone, kNone},
    {"Empty", "", kNone, kNone},
    {"OnlyBlanks", " \r\n\t", kNone, kNone},
    {"Binary", QByteArray("\x00\x03\xFF\xFE,\x80", 6), kNone, kNone},
    {"ValuesPastTheReadLimit", AfterBlanks(5000, "3,9600\r\n"), kNone, kNone},
    // "9600" straddles the read limit; its first three digits must not pass as 960.
    {"ValueCutByTheReadLimit", AfterBlanks(4091, "3,9600\r\n"), 3, kNone},
    {"HugeFileWithAGoodFirstLine", "3,9600\r\n" + QByteArray(1 << 20, 'x'), 3, 9600},
};

// The suite names each test after its case, so every name must be unique and usable as a test
// name.
INSTANTIATE_TEST_SUITE_P(Files, ReadCommSettingsTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ReadCommSettings, NothingReadWithoutAReadableFile)
{
    // Nothing is put here, so the read finds no settings file.
    SettingsDir missing;
    EXPECT_FALSE(ReadCommSettings(missing.Path()).port);

    SettingsDir holdsADirectory;
    // A directory under the settings file's name exists but cannot be read as a file.
    ASSERT_TRUE(QDir(holdsADirectory.Path()).mkdir(QString::fromLatin1(kSettingsFileName)));
    const CommSettingsRead read = ReadCommSettings(holdsADirectory.Path());
    EXPECT_FALSE(read.port);
    EXPECT_FALSE(read.rate);
}

TEST(WriteCommSettings, ReplacesTheWholeFileWithOneLine)
{
    SettingsDir dir;
    dir.Put("12,14400\r\nan older, longer file\r\n");
    ASSERT_TRUE(WriteCommSettings(dir.Path(), 3, 19200));
    EXPECT_EQ(dir.Contents(), QByteArray("3,19200\r\n"));
    // The write must leave no other entry behind in the folder once it has finished.
    EXPECT_EQ(dir.Entries(), QStringList{QStringLiteral("comm.set")});  // no temporary left

    // The values are written as given, a negative port included.
    ASSERT_TRUE(WriteCommSettings(dir.Path(), -1, 0));
    EXPECT_EQ(dir.Contents(), QByteArray("-1,0\r\n"));
}

TEST(WriteCommSettings, WhatIsWrittenReadsBack)
{
    SettingsDir dir;
    ASSERT_TRUE(WriteCommSettings(dir.Path(), 16, 4800));
    const CommSettingsRead read = ReadCommSettings(dir.Path());
    EXPECT_EQ(read.port, 16);
    EXPECT_EQ(read.rate, 4800);
}

TEST(WriteCommSettings, FailsWhenTheDirectoryTakesNoWrites)
{
    SettingsDir dir;
    const QByteArray old = "7,2400\r\n";
    dir.Put(old);
    // Starting at true means the later check can only pass if the blocked write really returned
    // false.
    bool written = true;
    {
        // Writes stay blocked only for this scope and are lifted before the contents are checked.
        const BlockedWrites blocked(dir.Path());
        ASSERT_TRUE(blocked.Active());
        written = WriteCommSettings(dir.Path(), 3, 19200);
    }
    EXPECT_FALSE(written);
    // A failed write leaves the old file byte for byte.
    EXPECT_EQ(dir.Contents(), old);
    EXPECT_EQ(dir.Entries(), QStringList{QStringLiteral("comm.set")});
}

TEST(WriteCommSettings, FailsWhereNoFileCanBe)
{
    SettingsDir dir;
    // A directory takes the file's name, so no file can be written there.
    ASSERT_TRUE(QDir(dir.Path()).mkdir(QString::fromLatin1(kSettingsFileName)));
    EXPECT_FALSE(WriteCommSettings(dir.Path(), 3, 19200));
    // A folder that does not exist cannot take the file either.
    EXPECT_FALSE(WriteCommSettings(QDir(dir.Path()).filePath(QStringLiteral("gone")), 3, 19200));
    EXPECT_EQ(dir.Entries(), QStringList{QStringLiteral("comm.set")});
}

}  // namespace
