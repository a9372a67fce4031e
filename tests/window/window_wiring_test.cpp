// SPDX-License-Identifier: GPL-3.0-or-later
#include <cctype>
#include <string>

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QTimerEvent>
#include <QtTest/QTest>

#include "link/serial_port.h"
#include "tests/support/fake_port_listing.h"
#include "tests/support/layer_names.h"
#include "window_fixture.h"

using namespace tq::ui;

namespace {

// Settings text for port 1 at 19200 baud. A Create given it is expected to start with COM1 open
// and the rate list on its fourth entry. Create() without it is expected to report that port 0
// cannot be opened.
const QByteArray kCommSet = "1,19200\r\n";

// Reads a line edit, label or plain text edit by its own accessor; any other widget is read as a
// combo box's current text.
QString WidgetText(QWidget* w)
{
    if (const auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text();
    }
    if (const auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (const auto* lines = qobject_cast<QPlainTextEdit*>(w)) {
        return lines->toPlainText();
    }
    return qobject_cast<QComboBox*>(w)->currentText();
}

class WiringTest : public WindowTest
{
protected:
    // Reads what the control itself displays, which can lag window_->Text. A missing name fails
    // without stopping the test and reads as empty.
    QString Shown(const char* name) const
    {
        QWidget* w = Find(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w ? WidgetText(w) : QString();
    }

    // Sets the text directly, so no key events reach the edit. The ASSERT only returns from this
    // helper, so the calling test carries on.
    void Type(const char* name, const char* text)
    {
        auto* edit = qobject_cast<QLineEdit*>(Find(QString::fromLatin1(name)));
        ASSERT_NE(edit, nullptr) << name;
        edit->setText(QString::fromUtf8(text));
    }

    // A real mouse press and release, so the button's click handlers run as they would for the
    // operator.
    void Click(const char* name)
    {
        auto* button = qobject_cast<QPushButton*>(Find(QString::fromLatin1(name)));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // One tick of Timer2, delivered as the event loop would.
    void Tick()
    {
        // A QTimer emits its timeout from the QTimerEvent carrying its own id, so sending that
        // event fires one tick without waiting for the interval.
        auto* timer = window_->findChild<QTimer*>(QStringLiteral("Timer2"));
        ASSERT_NE(timer, nullptr);
        // An inactive timer's timerId is -1, which no tick would match.
        ASSERT_TRUE(timer->isActive());
        QTimerEvent tick(timer->timerId());
        QCoreApplication::sendEvent(timer, &tick);
    }

    // Null when no control has that name or it is not a combo box.
    QComboBox* Combo(const char* name) const
    {
        return qobject_cast<QComboBox*>(Find(QString::fromLatin1(name)));
    }
};

TEST_F(WiringTest, StartUpWithoutSettingsFileTellsTheOperatorAndLeavesTheWindowUsable)
{
    Create();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], (ShownMessage{QStringLiteral("请检查串口端口,串口端口0无法打开!"),
                                          QStringLiteral("VEXO系统出错提示"), MsgIcon::None}));
    EXPECT_FALSE(port_.PortOpen());
    EXPECT_FALSE(window_->Var().CommOK);
    EXPECT_TRUE(window_->isEnabled());
}

TEST_F(WiringTest, StartUpOpensThePortThroughTheListEntryOnce)
{
    Create(kCommSet);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(port_.PortOpen());
    // Start-up runs port selection itself; selecting the entry must not run
    // it a second time.
    EXPECT_EQ(port_.opens, 1);
    EXPECT_EQ(port_.CommPort(), 1);
    EXPECT_TRUE(window_->Var().CommOK);
    // Index 3 of the four rates starting at 4800 is the 19200 in kCommSet.
    EXPECT_EQ(Combo("Combo1")->currentIndex(), 0);
    EXPECT_EQ(Shown("Combo1"), QStringLiteral("COM1"));
    EXPECT_EQ(Combo("Combo2")->currentIndex(), 3);
    EXPECT_EQ(Shown("txtStationID"), QStringLiteral("1"));
}

TEST_F(WiringTest, ListsStartWithNoEntrySelected)
{
    Create();
    // Without a settings file, no entry is selected even though the edit text shows COM4 and
    // 19200.
    EXPECT_EQ(window_->ListIndex(List::Combo1), -1);
    EXPECT_EQ(window_->ListIndex(List::Combo2), -1);
    EXPECT_EQ(window_->Text(Field::Combo1), QStringLiteral("COM4"));
    EXPECT_EQ(window_->Text(Field::Combo2), QStringLiteral("19200"));
    ASSERT_EQ(window_->ListCount(List::Combo1), 16);
    EXPECT_EQ(window_->ListEntry(List::Combo1, 15), QStringLiteral("COM16"));
    ASSERT_EQ(window_->ListCount(List::Combo2), 4);
    EXPECT_EQ(window_->ListEntry(List::Combo2, 0), QStringLiteral("4800"));
}

TEST_F(WiringTest, SingleQueryAndItsReplyGoThroughTheWindow)
{
    Create(kCommSet);
    // Red beforehand, so the test can see the reply turn both values black.
    window_->SetForeColor(txtValue(0), 0xFF0000);
    window_->SetForeColor(txtValue(1), 0xFF0000);

    Click("comDoOnce");
    ASSERT_EQ(port_.sent.size(), 1u);
    // Station 1, function 3, register 0, count 2, then the two check bytes.
    EXPECT_EQ(port_.sent[0], Bytes("01 03 00 00 00 02 C4 0B"));
    // The handlers see the echo at once; the control shows it with the reply.
    EXPECT_EQ(window_->Text(Field::txtCommand), QStringLiteral("01 03 00 00 00 02 C4 0B "));
    EXPECT_EQ(window_->CurrentIndicator(), Indicator::Busy);

    // The data words 09 C4 and 17 70 are 2500 and 6000, shown with two decimals as 25.00 and
    // 60.00.
    port_.Deliver(Bytes("01 03 04 09 C4 17 70 B6 46"));
    EXPECT_EQ(Shown("txtCommand"), QStringLiteral("01 03 00 00 00 02 C4 0B "));
    EXPECT_EQ(Shown("txtValue(0)"), QStringLiteral("25.00"));
    EXPECT_EQ(Shown("txtValue(1)"), QStringLiteral("60.00"));
    for (const char* name : {"txtValue(0)", "txtValue(1)"}) {
        EXPECT_EQ(Find(QString::fromLatin1(name))->palette().color(QPalette::Text), Qt::black);
    }
    // The dump puts a space before each byte of the reply.
    EXPECT_EQ(Shown("txtState"), QStringLiteral(" 01 03 04 09 C4 17 70 B6 46"));
    EXPECT_EQ(window_->CurrentIndicator(), Indicator::Connected);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(WiringTest, TheDumpReadsWhatItShowsAfterTheOperatorEditsIt)
{
    Create(kCommSet);
    Click("comDoOnce");
    port_.Deliver(Bytes("01 03 04 09 C4 17 70 B6 46"));
    ASSERT_EQ(window_->Text(Field::txtState), QStringLiteral(" 01 03 04 09 C4 17 70 B6 46"));

    // Typed into at its end, the dump reads what it shows now.
    auto* dump = qobject_cast<QPlainTextEdit*>(Find(QStringLiteral("txtState")));
    ASSERT_NE(dump, nullptr);
    // Focus and real key clicks, so the edit goes through the control's own typing path.
    dump->setFocus();
    dump->moveCursor(QTextCursor::End);
    QTest::keyClicks(dump, QStringLiteral(" AB"));
    EXPECT_EQ(window_->Text(Field::txtState), QStringLiteral(" 01 03 04 09 C4 17 70 B6 46 AB"));

    // A text its document gives back otherwise reads as the document has it.
    dump->clearFocus();
    // The control's document may store the line break differently from the string set, and Text is
    // expected to follow the document.
    window_->SetText(Field::txtState, QStringLiteral("a\r\nb"));
    EXPECT_EQ(window_->Text(Field::txtState), dump->toPlainText());
    window_->SetText(Field::txtState, QStringLiteral("01 02"));
    EXPECT_EQ(window_->Text(Field::txtState), QStringLiteral("01 02"));
    EXPECT_EQ(dump->toPlainText(), QStringLiteral("01 02"));
}

// A button, what is typed before it is pressed, and the frame it sends.
struct Sending
{
    const char* button;
    const char* field;  // nullptr: nothing typed
    const char* typed;
    // Upper-case hex bytes separated by spaces, the form the comparison in SendsItsFrame produces.
    const char* frame;
};

// Names the parameter in gtest output by its button alone.
void PrintTo(const Sending& s, std::ostream* os)
{
    *os << s.button;
}

class SendingButtonTest : public WiringTest, public ::testing::WithParamInterface<Sending>
{
};

TEST_P(SendingButtonTest, SendsItsFrame)
{
    const Sending& s = GetParam();
    Create(kCommSet);
    if (s.field) {
        Type(s.field, s.typed);
    }
    Click(s.button);
    ASSERT_EQ(port_.sent.size(), 1u);
    // Comparing as hex text keeps the expected frames readable, and a mismatch prints both frames
    // as bytes.
    EXPECT_EQ(port_.sent[0].toHex(' ').toUpper(), QByteArray(s.frame));
    EXPECT_TRUE(messages_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, SendingButtonTest,
    ::testing::Values(Sending{"comDoOnce", nullptr, nullptr, "01 03 00 00 00 02 C4 0B"},
                      Sending{"comDoOnce", "txtStationID", "2", "02 03 00 00 00 02 C4 38"},
                      Sending{"cmdSet(0)", nullptr, nullptr, "FA 06 0A 00 FF B0 DF DD"},
                      Sending{"cmdSet(1)", nullptr, nullptr, "FA 06 0A 02 00 C8 3F CF"},
                      Sending{"cmdChangeID", "txtSetID(1)", "2", "01 06 0B 00 00 02 0A 2F"},
                      Sending{"cmdReadAdd", nullptr, nullptr, "FA 25 02 00 00 01 99 FE"}),
    [](const auto& p) {
        // gtest names may hold only letters, digits and underscores. "cmdSet(0)" at index 2
        // becomes "2_cmdSet_0_", and the index keeps the two comDoOnce cases apart.
        std::string name = std::to_string(p.index) + "_" + p.param.button;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST_F(WiringTest, LoopStartsTimer2WhoseTicksQueryAndStopEndsIt)
{
    Create(kCommSet);
    Type("txtTimerSet", "250");
    Click("cmdOneM");
    EXPECT_TRUE(window_->TimerEnabled());
    EXPECT_EQ(window_->TimerInterval(), 250);
    // Starting the loop sets both counters to 1 but sends nothing; the first query goes out on the
    // first tick.
    EXPECT_EQ(Shown("lblCounter"), QStringLiteral("1"));
    EXPECT_EQ(Shown("lblErrCounter"), QStringLiteral("1"));
    EXPECT_TRUE(port_.sent.empty());

    Tick();
    EXPECT_EQ(window_->Text(Field::lblCounter), QStringLiteral("2"));
    ASSERT_EQ(port_.sent.size(), 1u);
    EXPECT_EQ(port_.sent[0], Bytes("01 03 00 00 00 02 C4 0B"));

    // Stopping halts the timer while the count stays at 2.
    Click("cmdStopOnce");
    EXPECT_FALSE(window_->TimerEnabled());
    EXPECT_EQ(window_->Text(Field::lblCounter), QStringLiteral("2"));
    // No reply comes: the count reaches the screen when the reply is late.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown("lblCounter") == QStringLiteral("2"); }, 2000));
}

TEST_F(WiringTest, SaveWritesTheSettingsFileAndSaysSo)
{
    Create(kCommSet);
    // Entry 1 is 9600, which is why the file reads "1,9600".
    Combo("Combo2")->setCurrentIndex(1);
    Click("cmdCom");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], (ShownMessage{QStringLiteral("串口设置保存成功"),
                                          QStringLiteral("系统提示"), MsgIcon::None}));
    // The settings file is written to the fixture's directory.
    QFile file(dir_.filePath(QStringLiteral("comm.set")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("1,9600\r\n"));
}

TEST_F(WiringTest, AnEntryChosenByTheOperatorReopensThePortThere)
{
    Create(kCommSet);
    window_->show();
    // Key events reach the focused combo box only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QComboBox* combo1 = Combo("Combo1");
    combo1->setFocus();
    // Down moves the selection from COM1 to COM2, and its handler opens the port a second time,
    // now on port 2.
    QTest::keyClick(combo1, Qt::Key_Down);
    EXPECT_EQ(combo1->currentIndex(), 1);
    EXPECT_EQ(port_.CommPort(), 2);
    EXPECT_EQ(port_.opens, 2);
    EXPECT_TRUE(port_.PortOpen());
}

TEST_F(WiringTest, TypingIntoThePortListRunsNothing)
{
    Create(kCommSet);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QComboBox* combo1 = Combo("Combo1");
    combo1->setFocus();
    combo1->lineEdit()->selectAll();
    // Typed text followed by Return leaves the list unselected and the port on COM1, opened only
    // once.
    QTest::keyClicks(combo1, "COM3");
    QTest::keyClick(combo1, Qt::Key_Return);
    EXPECT_EQ(port_.opens, 1);
    EXPECT_EQ(port_.CommPort(), 1);
    EXPECT_EQ(window_->ListIndex(List::Combo1), -1);
    EXPECT_EQ(window_->Text(Field::Combo1), QStringLiteral("COM3"));
}

TEST_F(WiringTest, OnlyThePortListHasAHandler)
{
    Create(kCommSet);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QComboBox* combo2 = Combo("Combo2");
    combo2->setFocus();
    // Up moves the rate from 19200 (index 3) to index 2 without reopening the port.
    QTest::keyClick(combo2, Qt::Key_Up);
    EXPECT_EQ(combo2->currentIndex(), 2);
    // The rate applies only on saving.
    EXPECT_EQ(port_.opens, 1);
    EXPECT_EQ(port_.Settings(), QStringLiteral("19200,N,8,1"));
}

TEST_F(WiringTest, UntitledMessagesCarryTheApplicationsTitle)
{
    Create(kCommSet);
    // "x" is not a valid address, so the query is refused before anything is sent.
    Type("txtStationID", "x");
    Click("comDoOnce");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], (ShownMessage{QStringLiteral("你输入的设备地址格式有误!"), AppTitle(),
                                          MsgIcon::None}));
    EXPECT_TRUE(port_.sent.empty());
}

TEST_F(WiringTest, IndicatorImageInFrontIsTheOneShown)
{
    Create();
    QWidget* area = Find(QStringLiteral("picLinkState"));
    ASSERT_NE(area, nullptr);
    const struct
    {
        Indicator state;
        QColor centre;
    } shows[] = {
        {Indicator::Busy, QColor(250, 238, 2)},
        {Indicator::Connected, QColor(40, 250, 2)},
        {Indicator::NotConnected, QColor(255, 0, 0)},
    };
    EXPECT_EQ(window_->CurrentIndicator(), Indicator::NotConnected);
    for (const auto& show : shows) {
        window_->ShowIndicator(show.state);
        EXPECT_EQ(window_->CurrentIndicator(), show.state);
        const QImage picture = area->grab().toImage();
        // Just right of and below the disc's centre, clear of the highlight.
        EXPECT_EQ(picture.pixelColor(24 + 9, 9), show.centre);
    }
}

TEST_F(WiringTest, PortEntriesNameTheDeviceTheyReach)
{
    // A link named COM3 in the fixture's directory, pointing at /dev/null, makes the third entry
    // reach an existing device.
    const QString link = dir_.filePath(QStringLiteral("COM3"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
    Create();
    QComboBox* combo1 = Combo("Combo1");
    const QString tip3 = combo1->itemData(2, Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip3.contains(QStringLiteral("/dev/null"))) << tip3.toStdString();
    EXPECT_TRUE(tip3.contains(QStringLiteral("设备存在"))) << tip3.toStdString();
    EXPECT_FALSE(tip3.contains(QStringLiteral("不存在"))) << tip3.toStdString();
    // Every entry's tip names the device path for its port number.
    for (int n = 1; n <= 16; ++n) {
        const QString tip = combo1->itemData(n - 1, Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.contains(ComDevicePath(ProgramDir(), n))) << tip.toStdString();
    }

    // Unplugged since start: the list says so when it next drops down.
    ASSERT_TRUE(QFile::remove(link));
    // The tips are expected to be rebuilt when the list drops down, after the link is removed.
    window_->show();
    combo1->showPopup();
    combo1->hidePopup();
    EXPECT_TRUE(combo1->itemData(2, Qt::ToolTipRole).toString().contains(QStringLiteral("不存在")));
}

TEST_F(WiringTest, APluggedAdapterIsMarkedAndDescribedInThePortList)
{
    // A listing holding one USB adapter, which the test expects to appear on COM3's entry.
    FakePortListing listing;
    ListedPort adapter = UsbAdapter(QStringLiteral("ttyUSB0"), QStringLiteral("A1"), 1);
    adapter.systemLocation = QStringLiteral("/dev/null");  // a device that is there
    listing.ports = {adapter};
    Create();
    window_->SetPortListing(listing);
    QComboBox* combo1 = Combo("Combo1");
    // Takes the 1-based port number, so bold(3) reads entry 2.
    auto bold = [combo1](int n) {
        return combo1->itemData(n - 1, Qt::FontRole).value<QFont>().bold();
    };
    const QString tip3 = combo1->itemData(2, Qt::ToolTipRole).toString();
    for (const char* part : {"/dev/null", "FT232R USB UART", "序列号 A1", "设备存在",
                             "usb-FTDI_FT232R_USB_UART_A1-if00-port0"}) {
        EXPECT_TRUE(tip3.contains(QString::fromUtf8(part))) << part << " in " << tip3.toStdString();
    }
    EXPECT_TRUE(bold(3));
    for (const int n : {1, 2, 4, 16}) {
        EXPECT_FALSE(bold(n)) << "COM" << n;
    }
    for (int n = 1; n <= 16; ++n) {
        // The mark changes only the font and tip; every entry keeps its plain COMn text.
        EXPECT_EQ(combo1->itemText(n - 1), QStringLiteral("COM%1").arg(n));
    }

    // Unplugged: the next drop-down says so, and the mark goes.
    listing.ports.clear();
    // The cleared listing is expected to show as not plugged in at the next drop-down.
    window_->show();
    combo1->showPopup();
    combo1->hidePopup();
    EXPECT_TRUE(combo1->itemData(2, Qt::ToolTipRole).toString().contains(QStringLiteral("未插入")));
    EXPECT_FALSE(bold(3));
}

}  // namespace
