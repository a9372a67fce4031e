#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

const Case kCases[] = {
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

}  // namespace
