// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/reply.h"

#include <ostream>

#include <gtest/gtest.h>

#include "protocol/requests.h"
#include "tests/support/layer_names.h"
#include "tests/support/wire_frames.h"

namespace {

// One row of the reply table: the request being answered, the received bytes, the length that
// request expects, and the verdict CheckReply must give.
struct ReplyCase
{
    const char* name;
    CommandBuffer request;
    QByteArray reply;  // the bytes as they came off the wire
    // This is the full expected reply length, CRC included. For example, 9 for two registers, as
    // ReplyLength(2) gives.
    int length;
    ReplyCheck check;
};

// The case by its name in test listings.
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Toggles the lowest bit of the last byte so the CRC no longer matches. The input must not be
// empty.
QByteArray Flipped(QByteArray bytes)
{
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x01);
    return bytes;
}

class Replies : public ::testing::TestWithParam<ReplyCase>
{
};

// IsIntactReply judges only length and CRC. It therefore also accepts replies that CheckReply
// rejects for coming from another address or carrying another function.
TEST_P(Replies, AreCheckedForLengthCrcAddressAndFunction)
{
    const ReplyCase& c = GetParam();
    EXPECT_EQ(CheckReply(c.request, c.reply, c.length), c.check);
    EXPECT_EQ(IsIntactReply(c.reply, c.length), c.check == ReplyCheck::Intact ||
                                                    c.check == ReplyCheck::WrongAddress ||
                                                    c.check == ReplyCheck::WrongFunction);
}

// The wire form 010300000002C40B shows the arguments in order: address 1, function 3, start
// register 0, two registers.
const CommandBuffer kQuery = MeasurementQuery(1, 3, 0, 2);

// Several cases probe edges. Bytes past the expected nine are ignored, so trailing noise is still
// Intact. The three-byte exception reply is shorter than nine, yet it counts as Exception, not
// Incomplete. The AddressRead request goes to FA and is answered from 07, yet it is still Intact.
INSTANTIATE_TEST_SUITE_P(
    Wire, Replies,
    ::testing::Values(
        ReplyCase{"Intact", kQuery, WithCrc("01 03 04 09 C4 17 70"), 9, ReplyCheck::Intact},
        ReplyCase{"IntactWithTrailingNoise", kQuery, WithCrc("01 03 04 09 C4 17 70") + "\xAA", 9,
                  ReplyCheck::Intact},
        ReplyCase{"Nothing", kQuery, QByteArray(), 9, ReplyCheck::None},
        ReplyCase{"Short", kQuery, QByteArray::fromHex("010304"), 9, ReplyCheck::Incomplete},
        ReplyCase{"BadCrc", kQuery, Flipped(WithCrc("01 03 04 09 C4 17 70")), 9,
                  ReplyCheck::BadCrc},
        ReplyCase{"OtherDevice", kQuery, WithCrc("02 03 04 09 C4 17 70"), 9,
                  ReplyCheck::WrongAddress},
        ReplyCase{"OtherFunction", kQuery, WithCrc("01 04 04 09 C4 17 70"), 9,
                  ReplyCheck::WrongFunction},
        ReplyCase{"Exception", kQuery, WithCrc("01 83 02"), 9, ReplyCheck::Exception},
        ReplyCase{"AnySensorAcceptsAnyAddress", AddressRead(), WithCrc("07 25 02 07"), 6,
                  ReplyCheck::Intact}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Replies, ExceptionCodeIsTheThirdByteOfAnExceptionReply)
{
    // The exception code is the byte after the function byte (83). An ordinary reply gives 0.
    EXPECT_EQ(ExceptionCode(WithCrc("01 83 02")), 2);
    EXPECT_EQ(ExceptionCode(WithCrc("01 03 04 09 C4 17 70")), 0);
}

TEST(Replies, RegisterWordsComeOnlyFromAnIntactReply)
{
    // Words are big-endian pairs after the three header bytes: 09 C4 is 2500 and 17 70 is 6000. A
    // bad CRC or a two-byte input yields no words at all.
    EXPECT_EQ(RegisterWords(WithCrc("01 03 04 09 C4 17 70"), 9),
              (std::vector<std::uint16_t>{2500, 6000}));
    EXPECT_EQ(RegisterWords(WithCrc("01 03 02 FF FF"), 7), (std::vector<std::uint16_t>{0xFFFF}));
    EXPECT_TRUE(RegisterWords(Flipped(WithCrc("01 03 04 09 C4 17 70")), 9).empty());
    EXPECT_TRUE(RegisterWords(QByteArray::fromHex("0103"), 2).empty());
}

// One raw word, the correction to add, the kind the word must be taken as, and the reading it must
// give.
struct WordCase
{
    const char* name;
    std::uint16_t word;
    double correction;
    WordKind kind;
    double reading;
};

// The case by its name in test listings.
void PrintTo(const WordCase& c, std::ostream* os)
{
    *os << c.name;
}

class Readings : public ::testing::TestWithParam<WordCase>
{
};

// Words up to 20000 are hundredths, with the correction added. Words from 20001 to 65534 are
// negative: (word − 65536) / 100, with no correction. For example, 20001 gives −455.35 and 65534
// gives −0.02 despite a correction of 5. 0xFFFF is a fault and reads 0.
TEST_P(Readings, AreHundredthsWithTheCorrectionOnPositiveWordsOnly)
{
    EXPECT_EQ(KindOf(GetParam().word), GetParam().kind);
    EXPECT_DOUBLE_EQ(ReadingOf(GetParam().word, GetParam().correction), GetParam().reading);
}

INSTANTIATE_TEST_SUITE_P(
    Words, Readings,
    ::testing::Values(WordCase{"Zero", 0, 0, WordKind::Positive, 0},
                      WordCase{"Corrected", 2500, 1.5, WordKind::Positive, 26.5},
                      WordCase{"HighestPositive", 20000, 0, WordKind::Positive, 200},
                      WordCase{"LowestNegative", 20001, 1, WordKind::Negative, -455.35},
                      WordCase{"MinusTwoHundredths", 65534, 5, WordKind::Negative, -0.02},
                      WordCase{"Fault", 0xFFFF, 5, WordKind::Fault, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
