// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include "link/com_numbers.h"
#include "tests/support/fake_port_listing.h"
#include "tests/support/layer_names.h"

namespace {

const QString kA = QStringLiteral("usb-FTDI_FT232R_USB_UART_A1-if00-port0");
const QString kB = QStringLiteral("usb-FTDI_FT232R_USB_UART_B2-if00-port0");

// What the program sees at one moment, and where COM numbers must lead then.
struct Sighting
{
    std::vector<ListedPort> ports;
    std::map<int, QString> reaches;  // COMn → the device it opens
};

struct Case
{
    const char* name;
    QByteArray mapBefore;    // ports.map at the start; empty: there is none
    std::vector<int> links;  // COMn links beside comm.set, to /dev/null
    std::vector<Sighting> sightings;
    // The lines ports.map says something with at the end, in order.
    std::vector<std::pair<int, QString>> entriesAfter;
};

std::vector<ListedPort> MoreAdaptersThanNumbers()
{
    std::vector<ListedPort> ports{BuiltInPort(0), BuiltInPort(1), BuiltInPort(2), BuiltInPort(3)};
    // Listed out of order on purpose: numbers go by device name.
    for (int k = 14; k >= 0; --k) {
        ports.push_back(
            UsbAdapter(QStringLiteral("ttyUSB%1").arg(k), QStringLiteral("S%1").arg(k), k + 1));
    }
    return ports;
}

std::vector<std::pair<int, QString>> TwelveNumbered()
{
    std::vector<std::pair<int, QString>> entries;
    for (int k = 0; k < 12; ++k) {
        entries.emplace_back(k + 5,
                             QStringLiteral("usb-FTDI_FT232R_USB_UART_S%1-if00-port0").arg(k));
    }
    return entries;
}

// One of two adapters that share serial number S9 in socket `socket`: udev
// gives their by-id name to one of them only, whichever it chose this boot.
ListedPort SharingSerial(const QString& tty, int socket, bool hasTheLink)
{
    ListedPort p = UsbAdapter(tty, QStringLiteral("S9"), socket);
    if (!hasTheLink) {
        p.byIdName.clear();
    }
    return p;
}

const QString kShared = QStringLiteral("usb-FTDI_FT232R_USB_UART_S9-if00-port0");
const QString kSocket1 = QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0-port0");
const QString kSocket2 = QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-port0");

const Case kCases[] = {
    // Boot 1: the link on the adapter in socket 1; boot 2, same sockets, on
    // the one in socket 2. Each number stays with its socket's adapter.
    {"AdaptersSharingASerialNumberGoByTheirUsbSocket",
     {},
     {},
     {{{SharingSerial("ttyUSB0", 1, true), SharingSerial("ttyUSB1", 2, false)},
       {{3, "/dev/ttyUSB0"}, {4, "/dev/ttyUSB1"}, {5, "/dev/ttyS4"}}},
      {{SharingSerial("ttyUSB1", 1, false), SharingSerial("ttyUSB0", 2, true)},
       {{3, "/dev/ttyUSB1"}, {4, "/dev/ttyUSB0"}, {5, "/dev/ttyS4"}}}},
     {{3, kSocket1}, {4, kSocket2}}},
    // A line naming the shared by-id name, from before: it reaches the one
    // adapter no socket's line has, never the one its link now leads to.
    {"AnOldLineOfASharedNameTakesTheAdapterLeft",
     "COM3=" + kShared.toUtf8() + "\nCOM4=" + kSocket2.toUtf8() + "\n",
     {},
     {{{SharingSerial("ttyUSB0", 1, false), SharingSerial("ttyUSB1", 2, true)},
       {{3, "/dev/ttyUSB0"}, {4, "/dev/ttyUSB1"}, {5, "/dev/ttyS4"}}}},
     {{3, kShared}, {4, kSocket2}}},
    // Two new adapters beside an old line of their shared name: which one it
    // meant cannot be told, so it reaches neither, and each gets its socket's.
    {"AnAmbiguousLineReachesNoAdapter",
     "COM3=" + kShared.toUtf8() + "\n",
     {},
     {{{SharingSerial("ttyUSB0", 1, false), SharingSerial("ttyUSB1", 2, true)},
       {{3, ""}, {4, "/dev/ttyUSB0"}, {5, "/dev/ttyUSB1"}}}},
     {{3, kShared}, {4, kSocket1}, {5, kSocket2}}},
    {"FirstSightGivesTheLowestNumberFromCom3",
     {},
     {},
     {{{UsbAdapter("ttyUSB0", "A1", 1)},
       {{1, "/dev/ttyS0"}, {2, "/dev/ttyS1"}, {3, "/dev/ttyUSB0"}, {4, "/dev/ttyS3"}}}},
     {{3, kA}}},
    {"ReplugOnAnotherTtyUsbKeepsTheNumber",
     {},
     {},
     {{{UsbAdapter("ttyUSB0", "A1", 1)}, {{3, "/dev/ttyUSB0"}}},
      // Unplugged: the number still names the adapter, so nothing else opens.
      {{}, {{3, "/dev/serial/by-id/" + kA}, {4, "/dev/ttyS3"}}},
      {{UsbAdapter("ttyUSB0", "B2", 2), UsbAdapter("ttyUSB1", "A1", 3)},
       {{3, "/dev/ttyUSB1"}, {4, "/dev/ttyUSB0"}}}},
     {{3, kA}, {4, kB}}},
    {"TwoAdaptersKeepTheirNumbersWhenTheySwapTtyNames",
     {},
     {},
     {{{UsbAdapter("ttyUSB1", "B2", 2), UsbAdapter("ttyUSB0", "A1", 1)},
       {{3, "/dev/ttyUSB0"}, {4, "/dev/ttyUSB1"}}},
      {{UsbAdapter("ttyUSB0", "B2", 2), UsbAdapter("ttyUSB1", "A1", 1)},
       {{3, "/dev/ttyUSB1"}, {4, "/dev/ttyUSB0"}}}},
     {{3, kA}, {4, kB}}},
    {"AdaptersWithoutSerialNumbersGoByTheirUsbSocket",
     {},
     {},
     {{{UsbAdapter("ttyUSB0", "", 1), UsbAdapter("ttyUSB1", "", 2)},
       {{3, "/dev/ttyUSB0"}, {4, "/dev/ttyUSB1"}}},
      // Replugged in the other order: the sockets decide, not the tty names.
      {{UsbAdapter("ttyUSB1", "", 1), UsbAdapter("ttyUSB0", "", 2)},
       {{3, "/dev/ttyUSB1"}, {4, "/dev/ttyUSB0"}}}},
     {{3, "pci-0000:00:14.0-usb-0:1:1.0-port0"}, {4, "pci-0000:00:14.0-usb-0:2:1.0-port0"}}},
    {"AHandWrittenLinePinsTheAdapter",
     "COM9=" + kA.toUtf8() + "\n",
     {},
     {{{UsbAdapter("ttyUSB0", "A1", 1)}, {{3, "/dev/ttyS2"}, {9, "/dev/ttyUSB0"}}}},
     {{9, kA}}},
    {"ADevicePathMayBePinnedToo",
     "COM1 = /dev/ttyUSB0\r\n",
     {},
     {{{UsbAdapter("ttyUSB0", "A1", 1)}, {{1, "/dev/ttyUSB0"}, {3, "/dev/ttyS2"}}}},
     {{1, "/dev/ttyUSB0"}}},
    {"UnreadableLinesAreIgnoredAndKept",
     "# mine\nCOM=x\nCOM3=" + kB.toUtf8() + "\n\xff\xfe junk\nCOM3=" + kA.toUtf8() +
         "\nCOM400=" + kA.toUtf8() + "\nCOM5",
     {},
     {{{UsbAdapter("ttyUSB0", "A1", 1), UsbAdapter("ttyUSB1", "B2", 2)},
       {{3, "/dev/ttyUSB1"}, {4, "/dev/ttyUSB0"}}}},
     {{3, kB}, {4, kA}}},
    {"ALinkWinsOverTheMapAndHoldsItsNumber",
     "COM3=" + kA.toUtf8() + "\n",
     {3, 4},
     {{{UsbAdapter("ttyUSB0", "A1", 1), UsbAdapter("ttyUSB1", "B2", 2)},
       {{3, "LINK"}, {4, "LINK"}, {5, "/dev/ttyUSB1"}}}},
     {{3, kA}, {5, kB}}},
    {"AListedBuiltInPortHoldsItsNumber",
     {},
     {},
     {{{BuiltInPort(2), UsbAdapter("ttyACM0", "A1", 1)}, {{3, "/dev/ttyS2"}, {4, "/dev/ttyACM0"}}}},
     {{4, "usb-FTDI_FT232R_USB_UART_A1-if00-port0"}}},
    {"MoreAdaptersThanFreeNumbersLeavesTheLastWithout",
     {},
     {},
     {{MoreAdaptersThanNumbers(),
       {{4, "/dev/ttyS3"}, {5, "/dev/ttyUSB0"}, {16, "/dev/ttyUSB11"}, {17, "/dev/ttyS16"}}}},
     TwelveNumbered()},
};

class ComNumbersTest : public ::testing::TestWithParam<Case>
{
protected:
    QString MapPath() const
    {
        return QDir(dir.path()).filePath(QStringLiteral("ports.map"));
    }
    QByteArray MapText() const
    {
        QFile f(MapPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_P(ComNumbersTest, NumbersReachTheirAdapters)
{
    const Case& c = GetParam();
    ASSERT_TRUE(dir.isValid());
    if (!c.mapBefore.isEmpty()) {
        QFile f(MapPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.mapBefore);
    }
    for (const int n : c.links) {
        ASSERT_TRUE(
            QFile::link("/dev/null", QDir(dir.path()).filePath(QStringLiteral("COM%1").arg(n))));
    }
    FakePortListing listing;
    for (std::size_t k = 0; k < c.sightings.size(); ++k) {
        const Sighting& seen = c.sightings[k];
        listing.ports = seen.ports;
        const ComNumbers numbers(dir.path(), listing);
        EXPECT_TRUE(numbers.Saved());
        for (const auto& [n, device] : seen.reaches) {
            const QString expected = device == "LINK"
                                         ? QDir(dir.path()).filePath(QStringLiteral("COM%1").arg(n))
                                         : device;
            EXPECT_EQ(numbers.Reach(n).device, expected) << "COM" << n << " at sighting " << k;
        }
    }

    const QByteArray after = MapText();
    // Whatever was there stays byte for byte; new lines only follow it.
    EXPECT_TRUE(after.startsWith(c.mapBefore)) << after.toStdString();
    std::vector<std::pair<int, QString>> entries;
    const ComNumbersFile file = ComNumbersFile::Parse(after);
    for (const ComNumbersFile::Entry& e : file.Entries()) {
        entries.emplace_back(e.number, e.adapter);
    }
    EXPECT_EQ(entries, c.entriesAfter) << after.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ComNumbersTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& c) {
                             return std::string(c.param.name);
                         });

TEST(ComNumbersFileTest, AFileThatCannotBeReadIsNotSavedOver)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("ports.map"));
    // Unreadable even for root.
    ASSERT_TRUE(QDir().mkdir(path));
    FakePortListing listing;
    listing.ports = {UsbAdapter("ttyUSB0", "A1", 1)};
    const ComNumbers numbers(dir.path(), listing);
    EXPECT_EQ(numbers.Reach(3).device, "/dev/ttyUSB0");
    EXPECT_FALSE(numbers.Saved());
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(ComNumbersFileTest, ANewFileExplainsItselfAndANewAdapterIsReported)
{
    QTemporaryDir dir;
    FakePortListing listing;
    listing.ports = {UsbAdapter("ttyUSB0", "A1", 1)};
    const ComNumbers numbers(dir.path(), listing);
    ASSERT_EQ(numbers.NewlyNumbered().size(), 1u);
    EXPECT_EQ(numbers.NewlyNumbered()[0].number, 3);
    QFile f(QDir(dir.path()).filePath(QStringLiteral("ports.map")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("# ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\nCOM3=" + kA.toUtf8() + "\n")) << text.toStdString();
    const ComReach reach = numbers.Reach(3);
    EXPECT_EQ(reach.via, ComVia::Adapter);
    ASSERT_TRUE(reach.port.has_value());
    EXPECT_EQ(reach.port->serialNumber, "A1");
}

// Another program numbering adapters holds ports.map's lock: nothing is
// written over its work until it is done; then the numbering starts from the
// file as that program left it.
TEST(ComNumbersFileTest, NumberingWaitsForTheLockAndStartsFromTheFileThen)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("ports.map"));
    FakePortListing listing;
    listing.ports = {UsbAdapter("ttyUSB0", "A1", 1), UsbAdapter("ttyUSB1", "B2", 2)};
    {
        QLockFile other(path + QStringLiteral(".lock"));
        ASSERT_TRUE(other.tryLock(0));
        const ComNumbers numbers(dir.path(), listing);
        EXPECT_FALSE(numbers.Saved());
        EXPECT_FALSE(QFileInfo::exists(path));
        // The other program's line, saved while it holds the lock.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("COM3=" + kB.toUtf8() + "\n");
    }
    const ComNumbers numbers(dir.path(), listing);
    EXPECT_TRUE(numbers.Saved());
    EXPECT_EQ(numbers.Reach(3).device, "/dev/ttyUSB1");
    EXPECT_EQ(numbers.Reach(4).device, "/dev/ttyUSB0");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "COM3=" + kB.toUtf8() + "\nCOM4=" + kA.toUtf8() + "\n");
}

}  // namespace

// Start-up lists the ports once while it holds the listing (on a thread of
// its own, waited for by the first caller); an adapter plugged in meanwhile
// is seen from the release on, and a new hold lists afresh.
TEST(HeldPortListingTest, HeldGivesTheFirstListingAndReleasedIsLive)
{
    FakePortListing system;
    system.ports = {BuiltInPort(0)};
    system.byIdDir = QStringLiteral("/by-id-here");
    HeldPortListing listing(system);
    const auto names = [&listing] {
        std::vector<QString> n;
        for (const ListedPort& p : listing.Ports()) {
            n.push_back(p.portName);
        }
        return n;
    };
    using Names = std::vector<QString>;
    const QString s0 = QStringLiteral("ttyS0");
    const QString usb = QStringLiteral("ttyUSB0");

    EXPECT_EQ(names(), (Names{s0}));
    listing.Hold();
    EXPECT_EQ(names(), (Names{s0}));
    system.ports.push_back(UsbAdapter(usb, QStringLiteral("A1"), 1));
    EXPECT_EQ(names(), (Names{s0})) << "held: the listing taken first";
    EXPECT_EQ(listing.ByIdDir(), QStringLiteral("/by-id-here"));
    listing.Release();
    EXPECT_EQ(names(), (Names{s0, usb})) << "released: live";
    system.ports.erase(system.ports.begin());
    EXPECT_EQ(names(), (Names{usb}));
    listing.Hold();
    EXPECT_EQ(names(), (Names{usb})) << "a new hold lists afresh";
    system.ports.clear();
    EXPECT_EQ(names(), (Names{usb}));
    listing.Release();
    EXPECT_TRUE(names().empty());
}
