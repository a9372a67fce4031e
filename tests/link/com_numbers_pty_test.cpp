// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "form/startup.h"
#include "link/com_numbers.h"
#include "link/port_listing.h"
#include "link/serial_port.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/settings_dir.h"

namespace {

constexpr int kWaitMs = 5000;

QString ByIdName(const QString& serial)
{
    return QStringLiteral("usb-FTDI_FT232R_USB_UART_%1-if00-port0").arg(serial);
}

// Two USB adapters played by pseudo-terminals: the system "lists" the
// terminals, and udev's by-id folder, a folder of this test, names them by
// the adapters' serial numbers. Plugging an adapter into another tty is
// re-pointing its by-id link.
class TwoAdaptersOnPseudoTerminals : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ttyA.IsOpen() && ttyB.IsOpen());
        ASSERT_TRUE(byId.isValid() && byPath.isValid());
    }

    // The adapter with this serial number now answers on tty.
    void Plug(const PseudoTerminal& tty, const QString& serial)
    {
        ASSERT_FALSE(tty.LinkInto(byId.path(), ByIdName(serial)).isEmpty());
        ListedPort p;
        p.systemLocation = tty.SlavePath();
        p.portName = QFileInfo(p.systemLocation).fileName();
        p.description = QStringLiteral("FT232R USB UART");
        p.serialNumber = serial;
        for (ListedPort& listed : plugged) {
            if (listed.systemLocation == p.systemLocation) {
                listed = p;
                return;
            }
        }
        plugged.push_back(p);
    }

    // Opens COMn at 9600 and sends a probe: true when `expected` receives it
    // and the other terminal nothing.
    bool Reaches(int n, PseudoTerminal& expected)
    {
        SerialPort port(dir.Path(), listing);
        if (!port.SetCommPort(n) || !port.SetSettings(QStringLiteral("9600,N,8,1")) ||
            !port.SetPortOpen(true)) {
            return false;
        }
        const QByteArray probe = QByteArrayLiteral("COM") + QByteArray::number(n);
        if (!port.Output(probe) ||
            expected.Read(static_cast<int>(probe.size()), kWaitMs) != probe) {
            return false;
        }
        PseudoTerminal& other = &expected == &ttyA ? ttyB : ttyA;
        return other.Read(1, 0).isEmpty();
    }

    PseudoTerminal ttyA;
    PseudoTerminal ttyB;
    QTemporaryDir byId;
    QTemporaryDir byPath;
    SettingsDir dir;
    std::vector<ListedPort> plugged;
    SystemPortListing listing{byId.path(), byPath.path(), [this] { return plugged; }};
};

TEST_F(TwoAdaptersOnPseudoTerminals, EachKeepsItsNumberWhenTheySwapTtys)
{
    Plug(ttyA, "A1");
    EXPECT_TRUE(Reaches(3, ttyA));
    Plug(ttyB, "B2");
    EXPECT_TRUE(Reaches(4, ttyB));
    EXPECT_TRUE(Reaches(3, ttyA));

    // Replugged the other way round: each adapter comes up on the other's tty.
    Plug(ttyA, "B2");
    Plug(ttyB, "A1");
    EXPECT_TRUE(Reaches(3, ttyB));
    EXPECT_TRUE(Reaches(4, ttyA));

    const ComNumbersFile file = ComNumbersFile::Load(dir.Path());
    ASSERT_EQ(file.Entries().size(), 2u);
    EXPECT_EQ(file.Entries()[0].number, 3);
    EXPECT_EQ(file.Entries()[0].adapter, ByIdName("A1"));
    EXPECT_EQ(file.Entries()[1].number, 4);
    EXPECT_EQ(file.Entries()[1].adapter, ByIdName("B2"));
}

TEST_F(TwoAdaptersOnPseudoTerminals, StartUpOpensTheAdapterCommSetNames)
{
    Plug(ttyA, "A1");
    Plug(ttyB, "B2");
    // ports.map written by hand: B2 is COM7.
    {
        QFile map(QDir(dir.Path()).filePath(QStringLiteral("ports.map")));
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        map.write("COM7=" + ByIdName("B2").toUtf8() + "\n");
    }
    dir.Put("7,9600\r\n");
    MemoryPanel panel;
    SerialPort port(dir.Path(), listing);
    Form_Load(panel, port, dir.Path());
    EXPECT_TRUE(panel.messages.empty());
    ASSERT_TRUE(port.PortOpen());
    EXPECT_EQ(ttyB.SlaveBaudRate(), 9600);
    ASSERT_TRUE(port.Output("hello"));
    EXPECT_EQ(ttyB.Read(5, kWaitMs), "hello");
}

TEST_F(TwoAdaptersOnPseudoTerminals, AnUnpluggedAdapterDoesNotOpenAnotherPort)
{
    Plug(ttyA, "A1");
    EXPECT_TRUE(Reaches(3, ttyA));
    ASSERT_TRUE(QFile::remove(QDir(byId.path()).filePath(ByIdName("A1"))));
    plugged.clear();
    Plug(ttyB, "B2");
    SerialPort port(dir.Path(), listing);
    ASSERT_TRUE(port.SetCommPort(3));
    EXPECT_FALSE(port.SetPortOpen(true));
    EXPECT_EQ(port.DevicePath(3), QDir(byId.path()).filePath(ByIdName("A1")));
    EXPECT_TRUE(Reaches(4, ttyB));
}

// A listing after which, before the port is opened, the adapters are
// replugged the other way round.
class ReplugAfterListing final : public PortListing
{
public:
    ReplugAfterListing(const PortListing& inner, std::function<void()> replug)
        : inner_(inner), replug_(std::move(replug))
    {
    }
    std::vector<ListedPort> Ports() const override
    {
        std::vector<ListedPort> ports = inner_.Ports();
        if (replug_) {
            replug_();
        }
        return ports;
    }
    QString ByIdDir() const override
    {
        return inner_.ByIdDir();
    }
    QString ByPathDir() const override
    {
        return inner_.ByPathDir();
    }

private:
    const PortListing& inner_;
    std::function<void()> replug_;
};

// Between the listing and the opening A1 moves to the other tty: COM3 opens
// A1 where it is now, not the tty name the listing gave.
TEST_F(TwoAdaptersOnPseudoTerminals, AReplugBetweenListingAndOpeningOpensTheAdapterWhereItIsNow)
{
    Plug(ttyA, "A1");
    Plug(ttyB, "B2");
    EXPECT_TRUE(Reaches(3, ttyA));
    EXPECT_TRUE(Reaches(4, ttyB));
    bool opening = false;
    bool replugged = false;
    const ReplugAfterListing moving(listing, [&] {
        if (opening && !replugged) {
            replugged = true;
            Plug(ttyA, "B2");
            Plug(ttyB, "A1");
        }
    });
    SerialPort port(dir.Path(), moving);
    ASSERT_TRUE(port.SetCommPort(3));
    ASSERT_TRUE(port.SetSettings(QStringLiteral("9600,N,8,1")));
    opening = true;
    ASSERT_TRUE(port.SetPortOpen(true));
    ASSERT_TRUE(replugged);
    ASSERT_TRUE(port.Output("COM3"));
    EXPECT_EQ(ttyB.Read(4, kWaitMs), "COM3");
    EXPECT_TRUE(ttyA.Read(1, 0).isEmpty());
}

}  // namespace
