// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "link/settings_place.h"
#include "tests/support/layer_names.h"

namespace {

struct Case
{
    const char* name;
    bool installed;     // <prefix>/share/applications/tq2296e.desktop beside <prefix>/bin
    bool settingsFile;  // comm.set in <prefix>/bin
    bool inConfigDir;   // where the settings are expected
};

// The config folder is chosen only for an installed program with no comm.set beside it; every
// other case keeps the bin folder.
const Case kCases[] = {
    {"AWritableFolderKeepsThem", false, false, false},
    {"AFolderWithCommSetKeepsThem", false, true, false},
    {"AnInstalledProgramUsesTheConfigFolder", true, false, true},
    {"AnInstalledProgramWithCommSetBesideItKeepsItThere", true, true, false},
};

class SettingsPlaceTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(SettingsPlaceTest, ChoosesTheFolder)
{
    const Case& c = GetParam();
    // The temporary root stands in as the install prefix and removes everything under it, the
    // config folder included, when the test ends.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir prefix(root.path());
    ASSERT_TRUE(prefix.mkpath(QStringLiteral("bin")));
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    if (c.installed) {
        ASSERT_TRUE(prefix.mkpath(QStringLiteral("share/applications")));
        QFile entry(prefix.filePath(QStringLiteral("share/applications/tq2296e.desktop")));
        // An empty entry file is enough to mark the program as installed.
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    }
    if (c.settingsFile) {
        QFile settings(QDir(bin).filePath(QStringLiteral("comm.set")));
        // An empty comm.set is enough to keep the settings in bin, so its contents are not read.
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    }
    // The config path lies inside the root and is not created here, so whether it exists
    // afterwards shows whether ChooseSettingsDir made it.
    const QString config = prefix.filePath(QStringLiteral("home/.config/tq2296e"));

    const QString chosen = ChooseSettingsDir(bin, config);
    EXPECT_EQ(chosen, c.inConfigDir ? config : bin);
    // The configuration folder is made only when it is used.
    EXPECT_EQ(QFileInfo(config).isDir(), c.inConfigDir);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsPlaceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& c) {
                             return std::string(c.param.name);
                         });

struct ConfigCase
{
    const char* name;
    // An empty string stands for the variable being unset.
    const char* xdgConfigHome;
    const char* expected;
};

class UserConfigDirTest : public ::testing::TestWithParam<ConfigCase>
{
};

TEST_P(UserConfigDirTest, IsTheSharedFolder)
{
    // The home folder is passed in, so the result does not depend on the environment the test runs
    // in.
    EXPECT_EQ(UserConfigDir(QString::fromUtf8(GetParam().xdgConfigHome), QStringLiteral("/home/op"))
                  .toStdString(),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserConfigDirTest,
    ::testing::Values(ConfigCase{"Unset", "", "/home/op/.config/tq2296e"},
                      ConfigCase{"Absolute", "/srv/conf", "/srv/conf/tq2296e"},
                      ConfigCase{"AbsoluteWithSlash", "/srv/conf/", "/srv/conf/tq2296e"},
                      // Relative values are ignored.
                      ConfigCase{"Relative", "conf", "/home/op/.config/tq2296e"},
                      ConfigCase{"DotRelative", "./conf", "/home/op/.config/tq2296e"}),
    [](const auto& c) { return std::string(c.param.name); });

// The command line installed beside the window finds the window's settings:
// the folder does not follow the program's own name.
TEST(SettingsDirFor, IsTheSameForTheWindowAndTheCommandLine)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir prefix(root.path());
    ASSERT_TRUE(prefix.mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(prefix.mkpath(QStringLiteral("share/applications")));
    QFile entry(prefix.filePath(QStringLiteral("share/applications/tq2296e.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    const QString config = prefix.filePath(QStringLiteral("config"));
    // The variable and the application name are changed for the whole process, so both are saved
    // here and restored before any check can stop the test.
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const QString savedName = QCoreApplication::applicationName();
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QStringList chosen;
    // Both program names must give the same folder, named tq2296e under XDG_CONFIG_HOME.
    for (const char* name : {"tq2296e", "tq2296e-cli"}) {
        QCoreApplication::setApplicationName(QString::fromLatin1(name));
        chosen << SettingsDirFor(prefix.filePath(QStringLiteral("bin")));
    }
    QCoreApplication::setApplicationName(savedName);
    // A null value means the variable was unset, not set to empty, so it is removed again rather
    // than set.
    if (savedXdg.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", savedXdg);
    }
    const QString expected = QDir(config).filePath(QStringLiteral("tq2296e"));
    EXPECT_EQ(chosen, QStringList({expected, expected}));
}

}  // namespace
