// SPDX-License-Identifier: GPL-3.0-or-later
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "link/com_numbers.h"
#include "link/settings_place.h"
#include "tests/faults/unprivileged.h"
#include "tests/support/fake_port_listing.h"
#include "tests/support/layer_names.h"
#include "ui/port_tool_tip.h"

using namespace tq::ui;

// What a user who lacks a permission gets: a port list that says why a device
// will not open, and settings kept where that user may write. A privileged
// test run plays that user with an unprivileged child.

namespace {

QByteArray Local(const QString& path)
{
    return QFile::encodeName(path);
}

// Runs flow as a user kept out of what the test made (mode bits), or as
// "nobody" when this process is privileged. Empty when that cannot be had.
std::optional<QByteArray> AsUserWithout(const std::function<QByteArray()>& flow, bool* skipped)
{
    *skipped = false;
    if (!Privileged()) {
        return flow();
    }
    const ChildReport child = RunAsNobody(flow);
    *skipped = !child.couldDrop;
    return child.bytes;
}

TEST(PermissionTest, APortThisUserMayNotOpenNamesTheDialoutGroup)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(Local(dir.path()).constData(), 0755), 0);
    // A device node of root's with no access for others, as /dev/ttyUSB0 is
    // (root:dialout 0660) to a user outside dialout.
    const QString device = QDir(dir.path()).filePath(QStringLiteral("ttyUSB0"));
    {
        QFile f(device);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(Local(device).constData(), Privileged() ? 0600 : 0000), 0);
    ASSERT_TRUE(QFile::link(device, QDir(dir.path()).filePath(QStringLiteral("COM5"))));

    bool skipped = false;
    const std::optional<QByteArray> tip = AsUserWithout(
        [&] {
            FakePortListing listing;
            return PortToolTip(ComNumbers(dir.path(), listing).Reach(5)).toUtf8();
        },
        &skipped);
    if (skipped) {
        GTEST_SKIP() << "this system lets no process give up root, so nobody lacks a permission";
    }
    ASSERT_TRUE(tip.has_value());
    const QString text = QString::fromUtf8(*tip);
    EXPECT_TRUE(text.contains(QStringLiteral("设备存在"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("dialout"))) << text.toStdString();

    // A user who may open it gets no such hint.
    ASSERT_EQ(::chmod(Local(device).constData(), 0666), 0);
    FakePortListing listing;
    EXPECT_FALSE(PortToolTip(ComNumbers(dir.path(), listing).Reach(5)).contains("dialout"));
}

TEST(PermissionTest, AProgramFolderThisUserMayNotWriteLeavesTheSettingsInTheConfigFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir top(root.path());
    ASSERT_TRUE(top.mkpath(QStringLiteral("opt/bin")) && top.mkpath(QStringLiteral("home")));
    const QString bin = top.filePath(QStringLiteral("opt/bin"));
    const QString home = top.filePath(QStringLiteral("home"));
    for (const QString& d : {root.path(), top.filePath(QStringLiteral("opt")), bin}) {
        ASSERT_EQ(::chmod(Local(d).constData(), 0755), 0);
    }
    ASSERT_EQ(::chmod(Local(home).constData(), 0777), 0);
    if (!Privileged()) {
        ASSERT_EQ(::chmod(Local(bin).constData(), 0555), 0);
    }
    const QString config = QDir(home).filePath(QStringLiteral(".config/tq2296e"));

    bool skipped = false;
    const std::optional<QByteArray> chosen =
        AsUserWithout([&] { return ChooseSettingsDir(bin, config).toUtf8(); }, &skipped);
    ::chmod(Local(bin).constData(), 0755);
    if (skipped) {
        GTEST_SKIP() << "this system lets no process give up root, so every folder is writable";
    }
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QString::fromUtf8(*chosen), config);
    EXPECT_TRUE(QFileInfo(config).isDir());
}

}  // namespace
