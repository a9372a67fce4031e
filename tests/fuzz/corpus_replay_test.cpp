// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>

#include <ostream>

#include <gtest/gtest.h>

#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/layer_names.h"

// Every input in the committed corpora goes through its fuzz target again, so
// an input that once broke a property or crashed stays a regression test. A
// broken property aborts the test program, which fails the test.
namespace {

using Entry = void (*)(const std::uint8_t*, std::size_t);

struct Target
{
    const char* corpus;  // folder under tests/fuzz/corpus
    Entry entry;
};

constexpr Target kTargets[] = {
    {"response_handler", FuzzResponseHandler},
    {"settings_file", FuzzSettingsFile},
    {"numeric_text", FuzzNumericText},
};

struct CorpusInput
{
    Target target;
    QString path;
};

// The case by its name in test listings.
void PrintTo(const CorpusInput& c, std::ostream* os)
{
    *os << c.path.section(QLatin1Char('/'), -2).toStdString();
}

std::vector<CorpusInput> AllInputs()
{
    std::vector<CorpusInput> inputs;
    for (const Target& target : kTargets) {
        const QDir dir(QStringLiteral(TQ_FUZZ_CORPUS_DIR "/") + QLatin1String(target.corpus));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            inputs.push_back({target, dir.filePath(name)});
        }
    }
    return inputs;
}

class CorpusReplay : public ::testing::TestWithParam<CorpusInput>
{
};

TEST_P(CorpusReplay, PropertiesHold)
{
    QFile file(GetParam().path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << GetParam().path.toStdString();
    const QByteArray input = file.readAll();
    GetParam().target.entry(reinterpret_cast<const std::uint8_t*>(input.constData()),
                            static_cast<std::size_t>(input.size()));
}

TEST(CorpusReplay, EveryTargetHasSeeds)
{
    for (const Target& target : kTargets) {
        const QDir dir(QStringLiteral(TQ_FUZZ_CORPUS_DIR "/") + QLatin1String(target.corpus));
        EXPECT_FALSE(dir.entryList(QDir::Files).isEmpty()) << target.corpus;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusReplay, ::testing::ValuesIn(AllInputs()), [](const auto& p) {
    std::string name =
        std::string(p.param.target.corpus) + "_" + QFileInfo(p.param.path).fileName().toStdString();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

}  // namespace
