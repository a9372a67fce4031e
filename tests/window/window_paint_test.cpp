// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>
#include <map>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTimerEvent>
#include <QtTest/QTest>

#include "protocol/crc.h"
#include "protocol/frame_codec.h"
#include "tests/support/layer_names.h"
#include "window_fixture.h"

using namespace tq::ui;

// When the window reaches the screen: once per transaction, and the busy
// state only for a reply that is late. Paint events are counted on the
// offscreen platform, which paints like a real one.

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray kCommSet = "1,19200\r\n";

// A measurement reply for raw register values t and h, with its CRC.
QByteArray Reply(int t, int h)
{
    QByteArray frame = Bytes("01 03 04");
    for (int v : {t, h}) {
        frame.append(static_cast<char>(v >> 8));
        frame.append(static_cast<char>(v & 0xFF));
    }
    const std::uint16_t crc = Crc16Of(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

// Counts paint events per watched widget, and the paints of the indicator
// area made while the busy indicator was in front.
class PaintCounter : public QObject
{
public:
    PaintCounter(MainWindow& window, QWidget* indicatorArea)
        : window_(window), indicatorArea_(indicatorArea)
    {
        indicatorArea_->installEventFilter(this);
    }

    // A scroll area (the response dump) paints in its viewport.
    static QWidget* Painted(QWidget* w)
    {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        return area ? area->viewport() : w;
    }

    void Watch(QWidget* w)
    {
        Painted(w)->installEventFilter(this);
    }

    int Paints(QWidget* w) const
    {
        const auto it = paints_.find(Painted(w));
        return it == paints_.end() ? 0 : it->second;
    }

    int busyPaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints_[watched];
            if (watched == indicatorArea_ && window_.CurrentIndicator() == Indicator::Busy) {
                ++busyPaints;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow& window_;
    QWidget* indicatorArea_;
    std::map<const QObject*, int> paints_;
};

class WindowPaintTest : public WindowTest
{
protected:
    void SetUp() override
    {
        Create(kCommSet);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        QTest::qWait(50);
        counter_ = std::make_unique<PaintCounter>(*window_, Find("picLinkState"));
        for (const char* name : {"txtValue(0)", "txtValue(1)", "txtState", "txtCommand"}) {
            QWidget* w = Find(QString::fromLatin1(name));
            ASSERT_NE(w, nullptr) << name;
            counter_->Watch(w);
        }
    }

    void TearDown() override
    {
        counter_.reset();
    }

    // One tick of Timer2, as the event loop delivers it.
    void Tick()
    {
        auto* timer = window_->findChild<QTimer*>(QStringLiteral("Timer2"));
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(timer->isActive());
        QTimerEvent tick(timer->timerId());
        QCoreApplication::sendEvent(timer, &tick);
    }

    // Lets the event loop take every event now waiting, the held-back
    // paint's request included, without waiting for any time to pass.
    static void TurnTheLoop()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    int Paints(const char* name) const
    {
        return counter_->Paints(Find(QString::fromLatin1(name)));
    }

    std::unique_ptr<PaintCounter> counter_;
};

TEST_F(WindowPaintTest, PolledTransactionsPaintOnceEach)
{
    // Timer2 runs with a long period; its ticks are delivered by hand.
    auto* period = qobject_cast<QLineEdit*>(Find("txtTimerSet"));
    ASSERT_NE(period, nullptr);
    period->setText(QStringLiteral("60000"));
    QTest::mouseClick(qobject_cast<QPushButton*>(Find("cmdOneM")), Qt::LeftButton);
    QTest::qWait(20);
    const int stateBefore = Paints("txtState");
    const int valueBefore = Paints("txtValue(0)");

    constexpr int kTransactions = 20;
    int late = 0;  // replies that took the hold's time or more to come
    for (int i = 0; i < kTransactions; ++i) {
        const std::size_t sent = port_.sent.size();
        const Clock::time_point start = Clock::now();
        Tick();
        ASSERT_EQ(port_.sent.size(), sent + 1);
        // The request's own changes would be painted here, were they let through.
        TurnTheLoop();
        const int valuePaints = Paints("txtValue(0)");
        // Readings that change every time, so that each reply repaints them.
        port_.Deliver(Reply(2500 + i, 6000 + i));
        if (Clock::now() - start >= std::chrono::milliseconds(25)) {
            ++late;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return Paints("txtValue(0)") > valuePaints; }, 2000))
            << "transaction " << i;
        TurnTheLoop();
    }
    QTest::qWait(50);

    EXPECT_EQ(Paints("txtValue(0)") - valueBefore, kTransactions);
    EXPECT_EQ(Paints("txtValue(1)"), Paints("txtValue(0)"));
    // The dump is emptied by the request and filled by the reply: one paint
    // for both, unless the reply was late.
    EXPECT_GE(Paints("txtState") - stateBefore, kTransactions);
    EXPECT_LE(Paints("txtState") - stateBefore, kTransactions + late) << late << " late";
    EXPECT_LE(counter_->busyPaints, late);
    EXPECT_EQ(window_->Text(Field::txtValue0), QStringLiteral("25.19"));
}

TEST_F(WindowPaintTest, TheSameReplyAgainPaintsOnlyTheCounter)
{
    counter_->Watch(Find("lblCounter"));
    // The frame the counters sit in, and the line between them, whose
    // rectangle takes the error counter's last column.
    counter_->Watch(Find("Frame6"));
    counter_->Watch(Find("Line1"));
    auto* period = qobject_cast<QLineEdit*>(Find("txtTimerSet"));
    ASSERT_NE(period, nullptr);
    period->setText(QStringLiteral("60000"));
    QTest::mouseClick(qobject_cast<QPushButton*>(Find("cmdOneM")), Qt::LeftButton);
    Tick();
    port_.Deliver(Reply(2500, 6000));
    QTest::qWait(50);
    const int counterBefore = Paints("lblCounter");
    const int areaBefore = counter_->Paints(Find("picLinkState"));
    const int frameBefore = Paints("Frame6");
    const int lineBefore = Paints("Line1");
    std::map<const char*, int> before;
    const char* const unchanged[] = {"txtValue(0)", "txtValue(1)", "txtState", "txtCommand"};
    for (const char* name : unchanged) {
        before[name] = Paints(name);
    }

    // The request empties the dump and shows "busy"; the reply puts back
    // what was there. Neither reaches the screen, only the new count does.
    constexpr int kTransactions = 10;
    int late = 0;
    for (int i = 0; i < kTransactions; ++i) {
        const Clock::time_point start = Clock::now();
        const int counterPaints = Paints("lblCounter");
        Tick();
        TurnTheLoop();
        port_.Deliver(Reply(2500, 6000));
        if (Clock::now() - start >= std::chrono::milliseconds(25)) {
            ++late;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return Paints("lblCounter") > counterPaints; }, 2000))
            << "transaction " << i;
    }
    QTest::qWait(50);

    // A transaction the machine held up past the hold's limit shows what the
    // request changed ("busy", the emptied dump) and then the reply: twice.
    const int allowed = 2 * late;
    EXPECT_EQ(Paints("lblCounter") - counterBefore, kTransactions);
    EXPECT_EQ(window_->Text(Field::lblCounter), QString::number(kTransactions + 2));
    for (const char* name : unchanged) {
        EXPECT_LE(Paints(name) - before[name], allowed) << name << ", " << late << " late";
    }
    EXPECT_LE(counter_->Paints(Find("picLinkState")) - areaBefore, allowed);
    // A new count paints the counter over its own background, not the frame.
    EXPECT_LE(Paints("Frame6") - frameBefore, allowed);
    EXPECT_LE(Paints("Line1") - lineBefore, allowed);
    EXPECT_EQ(window_->CurrentIndicator(), Indicator::Connected);
}

TEST_F(WindowPaintTest, ALateReplyShowsTheBusyIndicatorUntilItComes)
{
    QTest::mouseClick(qobject_cast<QPushButton*>(Find("comDoOnce")), Qt::LeftButton);
    ASSERT_EQ(port_.sent.size(), 1u);
    EXPECT_EQ(window_->CurrentIndicator(), Indicator::Busy);
    QTest::qWait(100);
    EXPECT_GE(counter_->busyPaints, 1);
    EXPECT_EQ(window_->Text(Field::txtState), QString());

    const int busyPaints = counter_->busyPaints;
    const int valuePaints = Paints("txtValue(0)");
    port_.Deliver(Reply(2500, 6000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Paints("txtValue(0)") > valuePaints; }, 2000));
    EXPECT_EQ(window_->CurrentIndicator(), Indicator::Connected);
    EXPECT_EQ(counter_->busyPaints, busyPaints);
}

TEST_F(WindowPaintTest, AMinimisedWindowPaintsNothingUntilShownAgain)
{
    window_->showMinimized();
    QTest::qWait(20);
    const int valuePaints = Paints("txtValue(0)");
    const int statePaints = Paints("txtState");
    QTest::mouseClick(qobject_cast<QPushButton*>(Find("comDoOnce")), Qt::LeftButton);
    port_.Deliver(Reply(2400, 5000));
    QTest::qWait(100);
    EXPECT_EQ(window_->Text(Field::txtValue0), QStringLiteral("24.00"));
    EXPECT_EQ(Paints("txtValue(0)"), valuePaints);
    EXPECT_EQ(Paints("txtState"), statePaints);

    window_->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Paints("txtValue(0)") > valuePaints; }, 2000));
}

}  // namespace
