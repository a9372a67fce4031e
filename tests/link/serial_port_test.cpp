// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial_port.h"

#include <ctime>
#include <memory>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/qt_printers.h"

// The serial port component over a real pseudo-terminal pair: the test plays
// the sensor on the master, the component reaches the slave as COM3 through a
// link in a temporary program directory.

namespace {

const QByteArray kQuery = QByteArray::fromHex("010300000002C40B");
const QByteArray kReply = QByteArray::fromHex(
    "01030409C41770"
    "0000");  // 9 bytes

// Returns the CPU time used by all threads of the process, in seconds with the nanoseconds as a
// fraction: tv_sec 2 and tv_nsec 250000000 give 2.25. The zero-initialised timespec makes an
// unfilled result read as 0.0.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Each test gets a fresh pseudo-terminal, with its slave linked as COM3 in a temporary directory,
// and a SerialPort rooted at that directory, set to port 3 but still closed. Tests that need
// traffic open it through OpenArmed. Tests that install their own OnComm handler push into events_
// themselves, so ReceiveEvents still counts.
class SerialPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The link must exist before the port is created and pointed at 3, so that COM3 resolves
        // to this pseudo-terminal's slave when the port opens.
        pty_ = std::make_unique<PseudoTerminal>();
        ASSERT_TRUE(pty_->IsOpen());
        ASSERT_FALSE(pty_->LinkInto(dir_.path(), "COM3").isEmpty());
        port_ = std::make_unique<SerialPort>(dir_.path());
        ASSERT_TRUE(port_->SetCommPort(3));
        // The handler captures this and writes into events_, so the port must not outlive the
        // fixture's members.
        port_->SetOnComm([this] { events_.push_back(port_->CommEvent()); });
    }

    void TearDown() override
    {
        // The port is reset here, before the members are destroyed, because its handler writes
        // into events_. events_ is the last member declared, so it would be destroyed first. The
        // short spin lets anything the port had already queued run inside this test, not inside
        // the next one.
        port_.reset();
        SpinFor(1);
    }

    // Opens COM3 and arms it the way the program does after opening.
    void OpenArmed()
    {
        ASSERT_TRUE(port_->SetPortOpen(true));
        ASSERT_TRUE(port_->PortOpen());
        OpenOnComm(*port_);
    }

    // Counts only Receive events, so a DeviceLost or any other event does not count as a reply.
    // Tests that wait for the second reply compare against 2.
    int ReceiveEvents() const
    {
        int n = 0;
        for (ComEvent e : events_) {
            n += e == ComEvent::Receive ? 1 : 0;
        }
        return n;
    }

    QTemporaryDir dir_;
    std::unique_ptr<PseudoTerminal> pty_;
    std::unique_ptr<SerialPort> port_;
    std::vector<ComEvent> events_;
};

// A COMn entry in the program directory takes precedence. Otherwise n maps to /dev/ttyS(n-1): 1
// gives ttyS0, 16 gives ttyS15, and 5 with an empty directory gives ttyS4. DevicePath applies the
// same rule with the directory given to the constructor.
TEST(ComDevicePathTest, LinkInProgramDirectoryWinsElseTtyS)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PseudoTerminal pty;
    ASSERT_TRUE(pty.IsOpen());
    const QString link = pty.LinkInto(dir.path(), "COM5");
    ASSERT_FALSE(link.isEmpty());

    EXPECT_EQ(ComDevicePath(dir.path(), 5), link);
    EXPECT_EQ(ComDevicePath(dir.path(), 1), "/dev/ttyS0");
    EXPECT_EQ(ComDevicePath(dir.path(), 16), "/dev/ttyS15");
    EXPECT_EQ(ComDevicePath(QString(), 5), "/dev/ttyS4");
    EXPECT_EQ(SerialPort(dir.path()).DevicePath(5), link);
    EXPECT_EQ(SerialPort(dir.path()).DevicePath(2), "/dev/ttyS1");
}

// Any entry named COMn counts, even an empty regular file or a link whose target does not exist. A
// check that followed the link would send COM9 to /dev/ttyS8.
TEST(ComDevicePathTest, PlainFileAndDanglingLinkAlsoWin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(QDir(dir.path()).filePath("COM2"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link("/nonexistent/ttyUSB9", QDir(dir.path()).filePath("COM9")));

    EXPECT_EQ(ComDevicePath(dir.path(), 2), QDir(dir.path()).filePath("COM2"));
    // An unplugged adapter's link still names it: it is not taken for ttyS8.
    EXPECT_EQ(ComDevicePath(dir.path(), 9), QDir(dir.path()).filePath("COM9"));
}

// Only 1 to 255 is accepted. 0, 256 and -1 are refused and leave the earlier 3 in place; both
// bounds themselves are accepted.
TEST_F(SerialPortTest, RefusesComNumbersOutsideOneTo255)
{
    EXPECT_FALSE(port_->SetCommPort(0));
    EXPECT_FALSE(port_->SetCommPort(256));
    EXPECT_FALSE(port_->SetCommPort(-1));
    EXPECT_EQ(port_->CommPort(), 3);
    EXPECT_TRUE(port_->SetCommPort(255));
    EXPECT_EQ(port_->CommPort(), 255);
    EXPECT_TRUE(port_->SetCommPort(1));
    EXPECT_EQ(port_->CommPort(), 1);
}

TEST_F(SerialPortTest, DefaultsAreThoseOfMsComm)
{
    // A second port, apart from the fixture's, so that its defaults show without SetCommPort(3)
    // having run.
    SerialPort fresh(dir_.path());
    EXPECT_EQ(fresh.CommPort(), 1);
    EXPECT_EQ(fresh.Settings(), "9600,N,8,1");
    EXPECT_FALSE(fresh.PortOpen());
    // A threshold of 0 raises no Receive events (see ThresholdZeroRaisesNoEvent), so a fresh port
    // is silent until a threshold is set.
    EXPECT_EQ(fresh.RThreshold(), 0);
    EXPECT_EQ(fresh.InBufferCount(), 0);
    EXPECT_EQ(fresh.OutBufferCount(), 0);
    EXPECT_EQ(fresh.InputMode(), ComInputMode::Text);
}

// The format is rate,parity,data bits,stop bits. Each refused string breaks one field: the stop
// bits are missing, the rate is not a number, the parity letter is unknown, or the rate is zero. A
// refused call keeps the previous string.
TEST_F(SerialPortTest, RefusesMalformedSettingsAndKeepsTheOldOnes)
{
    EXPECT_FALSE(port_->SetSettings("9600,N,8"));
    EXPECT_FALSE(port_->SetSettings("fast,N,8,1"));
    EXPECT_FALSE(port_->SetSettings("9600,X,8,1"));
    EXPECT_FALSE(port_->SetSettings("0,N,8,1"));
    EXPECT_EQ(port_->Settings(), "9600,N,8,1");
    EXPECT_TRUE(port_->SetSettings("19200,E,7,2"));
    EXPECT_EQ(port_->Settings(), "19200,E,7,2");
}

TEST_F(SerialPortTest, QueryArrivesAtTheOtherEndExactly)
{
    OpenArmed();
    EXPECT_TRUE(port_->Output(kQuery));
    EXPECT_EQ(pty_->Read(8, 2000), kQuery);
    // Nothing more than the 8 query bytes may reach the master within 50 ms.
    EXPECT_TRUE(pty_->ReadFor(50).isEmpty());
}

TEST_F(SerialPortTest, OutputOnAClosedPortFails)
{
    // The fixture never opened the port, so Output must return false and write nothing.
    EXPECT_FALSE(port_->Output(kQuery));
    EXPECT_TRUE(pty_->ReadFor(50).isEmpty());
}

// The handler records the count at the moment of the event, takes the input and flushes. Each byte
// is written alone, and the loop spins 15 ms so the component sees eight separate arrivals. None
// of them may raise an event below the threshold of 9, and the ninth must raise exactly one, with
// InBufferCount at 9.
TEST_F(SerialPortTest, TrickledReplyRaisesOneEventOnTheNinthByte)
{
    OpenArmed();
    QByteArray got;
    int atCount = -1;
    port_->SetOnComm([&] {
        events_.push_back(port_->CommEvent());
        atCount = port_->InBufferCount();
        got = port_->Input();
        port_->SetInBufferCount(0);
    });
    // Flushing before the request makes sure that no earlier byte counts toward the 9.
    port_->SetInBufferCount(0);
    port_->SetRThreshold(9);
    ASSERT_TRUE(port_->Output(kQuery));
    ASSERT_EQ(pty_->Read(8, 2000), kQuery);

    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(pty_->Write(kReply.mid(i, 1)));
        SpinFor(15);
        EXPECT_TRUE(events_.empty()) << "event after byte " << i + 1;
    }
    EXPECT_EQ(port_->InBufferCount(), 8);
    SpinFor(15);
    EXPECT_TRUE(events_.empty());

    ASSERT_TRUE(pty_->Write(kReply.mid(8, 1)));
    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 2000));
    // Extra spinning after the first event shows that no second event follows.
    SpinFor(50);
    EXPECT_EQ(events_, std::vector<ComEvent>{ComEvent::Receive});
    EXPECT_EQ(atCount, 9);
    EXPECT_EQ(got, kReply);
}

// All 9 bytes in one write cross the threshold once, so one event is raised, not one per byte.
TEST_F(SerialPortTest, ReplyInOneWriteRaisesOneEvent)
{
    OpenArmed();
    port_->SetRThreshold(9);
    ASSERT_TRUE(pty_->Write(kReply));
    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 2000));
    SpinFor(50);
    EXPECT_EQ(events_, std::vector<ComEvent>{ComEvent::Receive});
    EXPECT_EQ(port_->Input(), kReply);
}

// After an event the port stays disarmed until Input or a flush. "def" therefore raises nothing,
// and Input returns all 6 bytes. After that the count starts again from empty: "gh" is 2, below 3,
// and "i" makes 3, which raises the second event.
TEST_F(SerialPortTest, NoSecondEventUntilTheBufferIsReadOrFlushed)
{
    OpenArmed();
    port_->SetRThreshold(3);
    ASSERT_TRUE(pty_->Write("abc"));
    ASSERT_TRUE(SpinUntil([&] { return ReceiveEvents() == 1; }, 2000));
    ASSERT_TRUE(pty_->Write("def"));
    SpinFor(50);
    EXPECT_EQ(ReceiveEvents(), 1);  // not read yet: disarmed
    EXPECT_EQ(port_->Input(), "abcdef");
    ASSERT_TRUE(pty_->Write("gh"));
    SpinFor(30);
    EXPECT_EQ(ReceiveEvents(), 1);
    ASSERT_TRUE(pty_->Write("i"));
    ASSERT_TRUE(SpinUntil([&] { return ReceiveEvents() == 2; }, 2000));
    EXPECT_EQ(port_->Input(), "ghi");
}

// A threshold of 0 switches events off, but bytes are still buffered, and Input takes all of them,
// leaving the count at 0.
TEST_F(SerialPortTest, ThresholdZeroRaisesNoEvent)
{
    OpenArmed();
    port_->SetRThreshold(0);
    ASSERT_TRUE(pty_->Write(kReply));
    ASSERT_TRUE(SpinUntil([&] { return port_->InBufferCount() == 9; }, 2000));
    SpinFor(50);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(port_->Input(), kReply);
    EXPECT_EQ(port_->InBufferCount(), 0);
}

// The flush empties what the component has already taken from the driver.
TEST_F(SerialPortTest, InBufferCountZeroDiscardsWhatTheComponentHolds)
{
    OpenArmed();
    port_->SetRThreshold(0);
    ASSERT_TRUE(pty_->Write("stale"));
    ASSERT_TRUE(SpinUntil([&] { return port_->InBufferCount() == 5; }, 2000));
    port_->SetInBufferCount(0);
    EXPECT_EQ(port_->InBufferCount(), 0);
    EXPECT_TRUE(port_->Input().isEmpty());
}

// The stale bytes are still in the driver's queue when the flush comes, so the flush must reach
// the driver too. Otherwise "stale" would reappear ahead of "new", and Input would return eight
// bytes instead of three.
TEST_F(SerialPortTest, InBufferCountZeroDiscardsWhatTheDriverHolds)
{
    OpenArmed();
    port_->SetRThreshold(0);
    ASSERT_TRUE(pty_->Write("stale"));
    // The bytes reach the slave's line discipline, but the event loop does
    // not run, so the component has not read them yet.
    usleep(100 * 1000);
    port_->SetInBufferCount(0);
    SpinFor(50);
    EXPECT_EQ(port_->InBufferCount(), 0);

    port_->SetRThreshold(3);
    ASSERT_TRUE(pty_->Write("new"));
    ASSERT_TRUE(SpinUntil([&] { return ReceiveEvents() == 1; }, 2000));
    EXPECT_EQ(port_->Input(), "new");
}

// Every value set while the port is closed is stored and applied when it opens. SlaveFlags reads
// the slave's termios flags to prove it: 8 data bits, no parity, one stop bit, no hardware flow
// control.
TEST_F(SerialPortTest, SettingsMadeWhileClosedApplyOnOpen)
{
    ASSERT_TRUE(port_->SetSettings("19200,N,8,1"));
    port_->SetRThreshold(4);
    port_->SetInputMode(ComInputMode::Binary);
    port_->SetInBufferCount(0);  // a flush on a closed port is accepted
    port_->SetOutBufferCount(0);
    port_->SetSThreshold(0);
    EXPECT_FALSE(port_->PortOpen());

    ASSERT_TRUE(port_->SetPortOpen(true));
    EXPECT_EQ(pty_->SlaveBaudRate(), 19200);
    unsigned cflag = 0;
    unsigned iflag = 0;
    ASSERT_TRUE(pty_->SlaveFlags(&cflag, &iflag));
    EXPECT_EQ(cflag & CSIZE, static_cast<unsigned>(CS8));
    EXPECT_EQ(cflag & PARENB, 0u);
    EXPECT_EQ(cflag & CSTOPB, 0u);
    EXPECT_EQ(cflag & CRTSCTS, 0u);
    // Line errors are marked in the stream, not dropped.
    EXPECT_NE(iflag & PARMRK, 0u);
    EXPECT_NE(iflag & INPCK, 0u);
    // Neither parity errors nor breaks may be ignored, stripped or turned into signals.
    EXPECT_EQ(iflag & (IGNPAR | ISTRIP | IGNBRK | BRKINT), 0u);
    EXPECT_EQ(port_->RThreshold(), 4);
    EXPECT_EQ(port_->InputMode(), ComInputMode::Binary);
    EXPECT_EQ(port_->Settings(), "19200,N,8,1");

    // The threshold set while closed holds.
    ASSERT_TRUE(pty_->Write("wxyz"));
    // Four bytes meet the threshold of 4 that was stored before the open.
    ASSERT_TRUE(SpinUntil([&] { return ReceiveEvents() == 1; }, 2000));
}

TEST_F(SerialPortTest, SettingsOnAnOpenPortApplyAtOnce)
{
    OpenArmed();
    EXPECT_EQ(pty_->SlaveBaudRate(), 9600);
    // A pseudo-terminal holds the rate and the stop bits (Linux forces 8 data
    // bits and no parity on it).
    ASSERT_TRUE(port_->SetSettings("4800,N,8,2"));
    // On an open port the new rate and stop bits reach the device at once, and the port stays
    // open.
    EXPECT_EQ(pty_->SlaveBaudRate(), 4800);
    unsigned cflag = 0;
    ASSERT_TRUE(pty_->SlaveFlags(&cflag, nullptr));
    EXPECT_NE(cflag & CSTOPB, 0u);
    EXPECT_EQ(port_->Settings(), "4800,N,8,2");
    EXPECT_TRUE(port_->PortOpen());
}

// When the open device refuses a change, SetSettings returns false, the old string and rate stay,
// and the port keeps working.
TEST_F(SerialPortTest, SettingsTheOpenDeviceRefusesAreRefusedAndTheOldOnesKept)
{
    ASSERT_TRUE(port_->SetSettings("19200,N,8,1"));
    OpenArmed();
    EXPECT_FALSE(port_->SetSettings("4800,E,7,1"));  // no parity on a pty
    EXPECT_EQ(port_->Settings(), "19200,N,8,1");
    EXPECT_EQ(pty_->SlaveBaudRate(), 19200);
    EXPECT_TRUE(port_->PortOpen());
    EXPECT_TRUE(port_->Output(kQuery));
    EXPECT_EQ(pty_->Read(8, 2000), kQuery);
}

// While the port is closed, only the format is checked. The device judges the settings at open,
// and a refused open leaves the port closed until a setting it accepts is stored.
TEST_F(SerialPortTest, SettingsKeptWhileClosedThatTheDeviceRefusesFailTheOpen)
{
    ASSERT_TRUE(port_->SetSettings("9600,E,7,1"));  // accepted while closed
    EXPECT_FALSE(port_->SetPortOpen(true));
    EXPECT_FALSE(port_->PortOpen());
    ASSERT_TRUE(port_->SetSettings("9600,N,8,1.5"));  // 1.5 only with 5 data bits
    EXPECT_FALSE(port_->SetPortOpen(true));
    ASSERT_TRUE(port_->SetSettings("9600,N,8,1"));
    EXPECT_TRUE(port_->SetPortOpen(true));
}

// The settings stored last while closed, here 2400, are the ones applied when the port opens
// again.
TEST_F(SerialPortTest, ReopenUsesTheSettingsOfTheLastChange)
{
    OpenArmed();
    ASSERT_TRUE(port_->SetPortOpen(false));
    EXPECT_FALSE(port_->PortOpen());
    ASSERT_TRUE(port_->SetSettings("2400,N,8,1"));
    ASSERT_TRUE(port_->SetPortOpen(true));
    EXPECT_EQ(pty_->SlaveBaudRate(), 2400);
}

TEST_F(SerialPortTest, OpeningAMissingDeviceFails)
{
    // COM7 links to a name inside the temporary directory that does not exist. The failed open
    // must leave the port closed, refuse output and raise no event.
    ASSERT_TRUE(
        QFile::link(QDir(dir_.path()).filePath("no-such-tty"), QDir(dir_.path()).filePath("COM7")));
    ASSERT_TRUE(port_->SetCommPort(7));
    EXPECT_FALSE(port_->SetPortOpen(true));
    EXPECT_FALSE(port_->PortOpen());
    EXPECT_FALSE(port_->Output(kQuery));
    SpinFor(20);
    EXPECT_TRUE(events_.empty());
}

TEST_F(SerialPortTest, OpeningSomethingThatIsNoTerminalFails)
{
    // An empty regular file exists but is not a terminal, so opening it must fail.
    QFile file(QDir(dir_.path()).filePath("COM8"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(port_->SetCommPort(8));
    EXPECT_FALSE(port_->SetPortOpen(true));
    EXPECT_FALSE(port_->PortOpen());
}

// While the port is open, only the current number, 3, is accepted. Once it is closed, 4 may be
// set.
TEST_F(SerialPortTest, ChangingThePortWhileOpenIsRefused)
{
    OpenArmed();
    EXPECT_FALSE(port_->SetCommPort(4));
    EXPECT_EQ(port_->CommPort(), 3);
    EXPECT_TRUE(port_->SetCommPort(3));
    ASSERT_TRUE(port_->SetPortOpen(false));
    EXPECT_TRUE(port_->SetCommPort(4));
}

// The device can be held by one port only, whatever name reaches it. A second port on COM3 and a
// third on a new link COM4 are both refused, and the first keeps working until it closes.
TEST_F(SerialPortTest, ASecondPortCannotOpenADeviceInUse)
{
    OpenArmed();
    SerialPort second(dir_.path());
    ASSERT_TRUE(second.SetCommPort(3));
    EXPECT_FALSE(second.SetPortOpen(true));
    EXPECT_FALSE(second.PortOpen());

    // Another name for the same device is no way round it.
    ASSERT_FALSE(pty_->LinkInto(dir_.path(), "COM4").isEmpty());
    SerialPort third(dir_.path());
    ASSERT_TRUE(third.SetCommPort(4));
    EXPECT_FALSE(third.SetPortOpen(true));

    // The first one is not disturbed.
    EXPECT_TRUE(port_->PortOpen());
    EXPECT_TRUE(port_->Output(kQuery));
    EXPECT_EQ(pty_->Read(8, 2000), kQuery);

    // Once it is closed, the device is free.
    ASSERT_TRUE(port_->SetPortOpen(false));
    EXPECT_TRUE(second.SetPortOpen(true));
    EXPECT_TRUE(second.PortOpen());
}

// Only 4 of the 9 bytes arrive before the hang-up, so no Receive is raised. A single DeviceLost
// is, the port is closed, and its buffer is emptied.
TEST_F(SerialPortTest, ClosingTheOtherEndRaisesAnEventAndLeavesThePortClosed)
{
    OpenArmed();
    port_->SetRThreshold(9);
    ASSERT_TRUE(port_->Output(kQuery));
    ASSERT_EQ(pty_->Read(8, 2000), kQuery);
    ASSERT_TRUE(pty_->Write(kReply.left(4)));  // the reply breaks off
    SpinFor(20);
    pty_->CloseMaster();

    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 3000));
    EXPECT_FALSE(port_->PortOpen());
    SpinFor(50);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_NE(events_[0], ComEvent::Receive);
    EXPECT_EQ(events_[0], ComEvent::DeviceLost);
    EXPECT_FALSE(port_->Output(kQuery));
    EXPECT_EQ(port_->InBufferCount(), 0);

    // No busy loop on the hung-up terminal: the process stays nearly idle.
    const double before = ProcessCpuSeconds();
    SpinFor(500);
    const double used = ProcessCpuSeconds() - before;
    // 0.25 CPU seconds in 0.5 s of spinning would mean the loop kept polling the hung-up slave. No
    // further event may come in that time.
    EXPECT_LT(used, 0.25) << "CPU seconds used in 0.5 s after the device vanished";
    EXPECT_EQ(events_.size(), 1u);

    // Opening again fails while nothing is there...
    EXPECT_FALSE(port_->SetPortOpen(true));
    EXPECT_FALSE(port_->PortOpen());

    // ...and works with a new device behind COM3.
    pty_ = std::make_unique<PseudoTerminal>();
    ASSERT_TRUE(pty_->IsOpen());
    ASSERT_FALSE(pty_->LinkInto(dir_.path(), "COM3").isEmpty());
    ASSERT_TRUE(port_->SetPortOpen(true));
    EXPECT_TRUE(port_->PortOpen());
    port_->SetRThreshold(9);
    ASSERT_TRUE(port_->Output(kQuery));
    EXPECT_EQ(pty_->Read(8, 2000), kQuery);
    ASSERT_TRUE(pty_->Write(kReply));
    ASSERT_TRUE(SpinUntil([&] { return ReceiveEvents() == 1; }, 2000));
    EXPECT_EQ(port_->Input(), kReply);
}

// With no read or write in progress, the hang-up must still be noticed and reported as DeviceLost
// alone.
TEST_F(SerialPortTest, ClosingTheOtherEndWhileIdleIsNoticedWithoutTraffic)
{
    OpenArmed();
    SpinFor(20);
    pty_->CloseMaster();
    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 3000));
    EXPECT_EQ(events_, std::vector<ComEvent>{ComEvent::DeviceLost});
    EXPECT_FALSE(port_->PortOpen());
}

// A full reply that arrives before the hang-up is delivered as Receive and read in the handler.
// DeviceLost comes only after it, in that order.
TEST_F(SerialPortTest, AReplyThatArrivedBeforeTheDeviceVanishedIsStillDelivered)
{
    OpenArmed();
    port_->SetRThreshold(9);
    QByteArray got;
    port_->SetOnComm([&] {
        events_.push_back(port_->CommEvent());
        if (port_->CommEvent() == ComEvent::Receive) {
            got = port_->Input();
        }
    });
    ASSERT_TRUE(pty_->Write(kReply));
    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 2000));
    pty_->CloseMaster();
    ASSERT_TRUE(SpinUntil([&] { return events_.size() == 2; }, 3000));
    EXPECT_EQ(events_, (std::vector<ComEvent>{ComEvent::Receive, ComEvent::DeviceLost}));
    EXPECT_EQ(got, kReply);
    EXPECT_FALSE(port_->PortOpen());
}

TEST_F(SerialPortTest, FlushingOutputOnAnOpenPort)
{
    OpenArmed();
    // Flushing output is accepted on an open port. After Output the count is 0 again, with the
    // query already at the master.
    port_->SetOutBufferCount(0);
    EXPECT_EQ(port_->OutBufferCount(), 0);
    EXPECT_TRUE(port_->Output(kQuery));
    EXPECT_EQ(pty_->Read(8, 2000), kQuery);
    EXPECT_EQ(port_->OutBufferCount(), 0);
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchanged)
{
    OpenArmed();
    QByteArray all;
    for (int i = 0; i < 256; ++i) {
        all.append(static_cast<char>(i));
    }
    // The marks line errors would make must not be confused with data.
    all.append(QByteArray::fromHex("FF0000FF00FFFFFF00"));
    // The threshold equals the whole length, 256 plus 9 bytes, or 265, so the single event fires
    // only once every byte has come in.
    port_->SetRThreshold(static_cast<int>(all.size()));
    ASSERT_TRUE(pty_->Write(all));
    ASSERT_TRUE(SpinUntil([&] { return ReceiveEvents() == 1; }, 2000));
    EXPECT_EQ(port_->Input(), all);
    EXPECT_EQ(events_, std::vector<ComEvent>{ComEvent::Receive});

    // The same bytes must also go out unchanged in the other direction.
    ASSERT_TRUE(port_->Output(all));
    EXPECT_EQ(pty_->Read(static_cast<int>(all.size()), 2000), all);
}

// The reader waits for arrivals, not for readable bytes: a burst of several
// times what one read takes must still come in whole from its notifications
// alone, with nothing more arriving after it (the event, not Input's own look
// at the driver, must see the last byte).
TEST_F(SerialPortTest, ABurstLongerThanOneReadArrivesWholeWithoutFurtherTraffic)
{
    OpenArmed();
    QByteArray burst;
    // 3 * 4096 + 5 = 12293 bytes, with the threshold set to that length, so only the final byte
    // can raise the event.
    for (int i = 0; i < 3 * 4096 + 5; ++i) {
        burst.append(static_cast<char>('a' + i % 26));
    }
    port_->SetRThreshold(static_cast<int>(burst.size()));
    ASSERT_TRUE(pty_->Write(burst));
    ASSERT_TRUE(SpinUntil([&] { return ReceiveEvents() == 1; }, 5000));
    EXPECT_EQ(port_->Input(), burst);
}

// InputLen 4 returns the first four bytes and leaves "ef" buffered. InputLen 0 returns everything
// that remains.
TEST_F(SerialPortTest, InputLenLimitsWhatInputReturns)
{
    OpenArmed();
    port_->SetRThreshold(0);
    ASSERT_TRUE(pty_->Write("abcdef"));
    ASSERT_TRUE(SpinUntil([&] { return port_->InBufferCount() == 6; }, 2000));
    port_->SetInputLen(4);
    EXPECT_EQ(port_->Input(), "abcd");
    port_->SetInputLen(0);
    EXPECT_EQ(port_->Input(), "ef");
}

// Re-entrancy: what OnComm handlers may do.

TEST_F(SerialPortTest, HandlerMayCloseThePort)
{
    OpenArmed();
    port_->SetRThreshold(2);
    // Closing from inside the handler: "abcd" is twice the threshold of 2, yet only one event
    // comes. The buffer is emptied, and bytes written later raise nothing.
    port_->SetOnComm([&] {
        events_.push_back(port_->CommEvent());
        port_->SetPortOpen(false);
    });
    ASSERT_TRUE(pty_->Write("abcd"));
    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 2000));
    SpinFor(50);
    EXPECT_EQ(events_, std::vector<ComEvent>{ComEvent::Receive});
    EXPECT_FALSE(port_->PortOpen());
    EXPECT_EQ(port_->InBufferCount(), 0);
    ASSERT_TRUE(pty_->Write("more"));
    SpinFor(30);
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(SerialPortTest, HandlerMayCloseAndReopenThePort)
{
    OpenArmed();
    port_->SetRThreshold(2);
    int calls = 0;
    // On the first call the handler closes, reopens and re-arms. "ab" is never read, so the close
    // must have dropped it, because Input after the second event returns only "cd".
    port_->SetOnComm([&] {
        events_.push_back(port_->CommEvent());
        if (++calls == 1) {
            port_->SetPortOpen(false);
            port_->SetPortOpen(true);
            OpenOnComm(*port_);
            port_->SetRThreshold(2);
        }
    });
    ASSERT_TRUE(pty_->Write("ab"));
    ASSERT_TRUE(SpinUntil([&] { return calls == 1; }, 2000));
    EXPECT_TRUE(port_->PortOpen());
    ASSERT_TRUE(pty_->Write("cd"));
    ASSERT_TRUE(SpinUntil([&] { return calls == 2; }, 2000));
    EXPECT_EQ(port_->Input(), "cd");
    EXPECT_TRUE(port_->Output(kQuery));
    EXPECT_EQ(pty_->Read(8, 2000), kQuery);
}

TEST_F(SerialPortTest, HandlerRunningANestedEventLoopGetsNoNestedOrRepeatedEvents)
{
    OpenArmed();
    port_->SetRThreshold(3);
    int depth = 0;
    int deepest = 0;
    std::vector<QByteArray> reads;
    // Input inside the handler re-arms the port, and a nested loop runs while "def" arrives.
    // deepest staying at 1 shows that the second event waits until the first handler returns.
    port_->SetOnComm([&] {
        ++depth;
        deepest = std::max(deepest, depth);
        events_.push_back(port_->CommEvent());
        reads.push_back(port_->Input());  // re-arms
        if (reads.size() == 1) {
            // A modal message box: the event loop runs inside the handler
            // while the next reply arrives.
            pty_->Write("def");
            SpinFor(100);
        }
        --depth;
    });
    ASSERT_TRUE(pty_->Write("abc"));
    ASSERT_TRUE(SpinUntil([&] { return reads.size() == 2; }, 3000));
    SpinFor(50);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(ReceiveEvents(), 2);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], "abc");
    EXPECT_EQ(reads[1], "def");
}

TEST_F(SerialPortTest, HandlerThatDoesNotReadGetsOneEventEvenWithANestedLoop)
{
    OpenArmed();
    port_->SetRThreshold(3);
    // Without Input the port stays disarmed, so even a nested loop while "def" arrives brings no
    // second event. All six bytes are then waiting in the buffer.
    port_->SetOnComm([&] {
        events_.push_back(port_->CommEvent());
        if (events_.size() == 1) {
            pty_->Write("def");
            SpinFor(100);
        }
    });
    ASSERT_TRUE(pty_->Write("abc"));
    ASSERT_TRUE(SpinUntil([&] { return !events_.empty(); }, 2000));
    SpinFor(100);
    EXPECT_EQ(events_, std::vector<ComEvent>{ComEvent::Receive});
    EXPECT_EQ(port_->Input(), "abcdef");
}

TEST_F(SerialPortTest, DeviceVanishingDuringANestedLoopIsReportedAfterTheHandler)
{
    OpenArmed();
    port_->SetRThreshold(1);
    bool inHandler = false;
    bool openSeenInside = true;
    // The hang-up happens inside the first handler. The port is seen closed and output is refused
    // while still inside. DeviceLost is delivered only after the handler returns, never nested in
    // it.
    port_->SetOnComm([&] {
        EXPECT_FALSE(inHandler) << "nested OnComm";
        inHandler = true;
        events_.push_back(port_->CommEvent());
        if (events_.size() == 1) {
            port_->Input();
            pty_->CloseMaster();
            SpinFor(100);
            openSeenInside = port_->PortOpen();
            EXPECT_FALSE(port_->Output(kQuery));
        }
        inHandler = false;
    });
    ASSERT_TRUE(pty_->Write("x"));
    ASSERT_TRUE(SpinUntil([&] { return events_.size() == 2; }, 3000));
    EXPECT_FALSE(openSeenInside);
    EXPECT_EQ(events_, (std::vector<ComEvent>{ComEvent::Receive, ComEvent::DeviceLost}));
    EXPECT_FALSE(port_->PortOpen());
}

TEST_F(SerialPortTest, HandlerMayChangeTheThresholdAndFlush)
{
    OpenArmed();
    port_->SetRThreshold(2);
    // Flushing re-arms, and the threshold rises to 4. "cde" is 3 bytes and raises nothing, and "f"
    // makes 4, which raises the second event.
    port_->SetOnComm([&] {
        events_.push_back(port_->CommEvent());
        port_->SetInBufferCount(0);
        port_->SetRThreshold(4);
    });
    ASSERT_TRUE(pty_->Write("ab"));
    ASSERT_TRUE(SpinUntil([&] { return events_.size() == 1; }, 2000));
    ASSERT_TRUE(pty_->Write("cde"));
    SpinFor(50);
    EXPECT_EQ(events_.size(), 1u);
    ASSERT_TRUE(pty_->Write("f"));
    ASSERT_TRUE(SpinUntil([&] { return events_.size() == 2; }, 2000));
}

TEST_F(SerialPortTest, DestroyingThePortWithEventsPendingIsSafe)
{
    OpenArmed();
    port_->SetRThreshold(1);
    ASSERT_TRUE(pty_->Write("abc"));
    usleep(50 * 1000);
    // Let QSerialPort read (queues the component's work), then destroy it.
    QCoreApplication::processEvents();
    // The port is destroyed with its work already queued. Later spinning and the master's hang-up
    // must not reach the destroyed object. The test passes by reaching the end without a crash.
    port_.reset();
    SpinFor(50);
    pty_->CloseMaster();
    SpinFor(20);
    SUCCEED();
}

}  // namespace
