#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "tests/support/wire_frames.h"
#include "ui/history_window.h"
#include "window_fixture.h"

// The history window beside the main window, on the in-memory port: how it
// is opened, and what it shows of the traffic the window's port carries.

namespace {

const QByteArray kQuery = WithCrc("01 03 00 00 00 02");

class HistoryWindowTest : public WindowTest
{
protected:
    void SetUp() override
    {
        Create();
        port_.SetPortOpen(true);
        port_.wallNow = std::chrono::system_clock::now();
    }

    HistoryWindow* History() const
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("frmHistory")) {
                return static_cast<HistoryWindow*>(w);
            }
        }
        return nullptr;
    }

    int CurrentTab() const
    {
        return History()->findChild<QTabWidget*>(QStringLiteral("tabHistory"))->currentIndex();
    }

    // One poll: the query, and `reply` (if any) 20 ms later; the next one a
    // second after.
    void Poll(const QByteArray& reply)
    {
        port_.Output(kQuery);
        port_.wallNow += std::chrono::milliseconds(20);
        port_.steadyNow += std::chrono::milliseconds(20);
        if (!reply.isEmpty()) {
            port_.Deliver(reply);
        }
        port_.wallNow += std::chrono::milliseconds(980);
        port_.steadyNow += std::chrono::milliseconds(980);
    }

    QTableView* Table() const
    {
        return History()->findChild<QTableView*>(QStringLiteral("grdTraffic"));
    }

    int Points(const char* series) const
    {
        auto* view = History()->findChild<QChartView*>(QStringLiteral("chtTrend"));
        for (QAbstractSeries* s : view->chart()->series()) {
            if (s->objectName() == QLatin1String(series)) {
                return static_cast<int>(static_cast<QLineSeries*>(s)->count());
            }
        }
        return -1;
    }
};

struct Opening
{
    const char* action;
    int tab;
};

TEST_F(HistoryWindowTest, OpensFromTheMenuOnTheBackgroundAtItsTab)
{
    EXPECT_EQ(window_->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(History(), nullptr);
    for (const Opening& o : {Opening{"mnuTrend", 1}, Opening{"mnuTraffic", 0}}) {
        SCOPED_TRACE(o.action);
        auto* action = window_->findChild<QAction*>(QString::fromLatin1(o.action));
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(window_->actions().contains(action));
        action->trigger();
        ASSERT_NE(History(), nullptr);
        EXPECT_TRUE(History()->isVisible());
        EXPECT_EQ(CurrentTab(), o.tab);
        // Closing hides it; the record goes on.
        History()->close();
        EXPECT_FALSE(History()->isVisible());
    }
    EXPECT_NE(window_->findChild<QAction*>(QStringLiteral("mnuRecord")), nullptr);
}

TEST_F(HistoryWindowTest, OpensFromItsShortcut)
{
    window_->show();
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_NE(History(), nullptr);
    EXPECT_TRUE(History()->isVisible());
    EXPECT_EQ(CurrentTab(), 1);
}

TEST_F(HistoryWindowTest, TableFollowsNewRowsUnlessScrolledUp)
{
    const QByteArray reply = WithCrc("01 03 04 09 C4 17 70");
    Poll(reply);
    window_->findChild<QAction*>(QStringLiteral("mnuTraffic"))->trigger();
    QTableView* table = Table();
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 99; ++i) {
        Poll(i == 50 ? QByteArray() : reply);
    }
    History()->Refresh();
    // 100 requests, 99 replies.
    ASSERT_EQ(table->model()->rowCount(), 199);
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(bar->maximum() / 2);
    const int where = bar->value();
    Poll(reply);
    History()->Refresh();
    EXPECT_EQ(table->model()->rowCount(), 201);
    EXPECT_EQ(bar->value(), where);
    const QString summary = History()->findChild<QLabel*>(QStringLiteral("lblSummary"))->text();
    EXPECT_TRUE(
        summary.startsWith(QStringLiteral("请求 101，正确 100，损坏 0，不完整 0，无应答 1")))
        << summary.toStdString();

    bar->setValue(bar->maximum());
    Poll(reply);
    History()->Refresh();
    EXPECT_EQ(bar->value(), bar->maximum());
    const QAbstractItemModel* model = table->model();
    const int last = model->rowCount() - 1;
    EXPECT_EQ(model->index(last, 1).data().toString(), QStringLiteral("接收"));
    EXPECT_EQ(model->index(last, 6).data().toString(), QStringLiteral("正确"));
    EXPECT_EQ(model->index(last, 7).data().toString(), QStringLiteral("20.0"));
}

TEST_F(HistoryWindowTest, TrendBreaksItsLineForAFaultAndANoReply)
{
    window_->findChild<QAction*>(QStringLiteral("mnuTrend"))->trigger();
    const QByteArray good = WithCrc("01 03 04 09 C4 17 70");
    const QByteArray faultyTemperature = WithCrc("01 03 04 FF FF 17 70");
    for (int i = 0; i < 3; ++i) {
        Poll(good);
    }
    Poll(faultyTemperature);
    Poll(good);
    Poll(good);
    Poll({});
    Poll(good);
    History()->Refresh();
    EXPECT_EQ(Points("serTemperature0"), 3);
    EXPECT_EQ(Points("serTemperature1"), 2);
    EXPECT_EQ(Points("serTemperature2"), 1);
    EXPECT_EQ(Points("serHumidity0"), 6);
    EXPECT_EQ(Points("serHumidity1"), 1);
}

}  // namespace
