// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineSeries>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include "tests/support/wire_frames.h"
#include "ui/history_window.h"
#include "ui/window_placement.h"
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

    int Rows() const
    {
        return Table()->model()->rowCount();
    }

    QString Summary() const
    {
        return History()->findChild<QLabel*>(QStringLiteral("lblSummary"))->text();
    }

    void Click(const char* button) const
    {
        auto* b = History()->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }

    QTableView* Table() const
    {
        return History()->findChild<QTableView*>(QStringLiteral("grdTraffic"));
    }

    // Three good readings, a faulty temperature, two good, no reply, one
    // good: temperature in pieces of 3, 2 and 1 points, humidity of 6 and 1.
    void ExpectLineBrokenForTheFaultAndTheNoReply() const
    {
        EXPECT_EQ(Points("serTemperature0"), 3);
        EXPECT_EQ(Points("serTemperature1"), 2);
        EXPECT_EQ(Points("serTemperature2"), 1);
        EXPECT_EQ(Points("serHumidity0"), 6);
        EXPECT_EQ(Points("serHumidity1"), 1);
    }

    QLineSeries* Series(const char* name) const
    {
        auto* view = History()->findChild<QChartView*>(QStringLiteral("chtTrend"));
        for (QAbstractSeries* s : view->chart()->series()) {
            if (s->objectName() == QLatin1String(name)) {
                return static_cast<QLineSeries*>(s);
            }
        }
        return nullptr;
    }

    int Points(const char* series) const
    {
        const QLineSeries* s = Series(series);
        return s ? static_cast<int>(s->count()) : -1;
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

// Polling at 50 ms as the sensor answers it, looked at as the window's timer
// does, if twice as often (every 250 ms, the window's events handled in
// between): the table keeps to its newest row while it fills and beyond,
// whatever the replies are like, until the user scrolls up; scrolled back
// down, it follows again.
struct FollowCase
{
    const char* name;
    int delayMs;       // from each request to its reply
    int badCrcEvery;   // every n-th reply with a wrong CRC; 0 none
    int pieceBytes;    // the reply read in pieces of this many bytes; 0 whole
    bool strayByte;    // a stray byte read after each reply
    int shrinkTo = 0;  // the window made this much lower at the sixth look
};

void PrintTo(const FollowCase& c, std::ostream* os)
{
    *os << c.name;
}

class TableFollowing : public HistoryWindowTest, public ::testing::WithParamInterface<FollowCase>
{
protected:
    // `count` more transactions, polled every 50 ms from `first`, looked at
    // every fifth request; `atEachLook` after each look.
    void PollFor(int first, int count, const std::function<void()>& atEachLook)
    {
        const FollowCase& c = GetParam();
        struct Event
        {
            int at;  // ms since the first request
            int order;
            QByteArray bytes;
            bool request;
        };
        std::vector<Event> events;
        for (int i = first; i < first + count; ++i) {
            events.push_back({50 * i, 0, kQuery, true});
            QByteArray reply = WithCrc("01 03 04 09 C4 17 70");
            if (c.badCrcEvery > 0 && (i + 1) % c.badCrcEvery == 0) {
                reply[reply.size() - 1] = static_cast<char>(reply.back() ^ 0x5A);
            }
            const int piece = c.pieceBytes > 0 ? c.pieceBytes : static_cast<int>(reply.size());
            for (int k = 0; k * piece < reply.size(); ++k) {
                events.push_back({50 * i + c.delayMs + k, 1, reply.mid(k * piece, piece), false});
            }
            if (c.strayByte) {
                events.push_back({50 * i + c.delayMs + 5, 1, QByteArray(1, '\0'), false});
            }
        }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.at != b.at ? a.at < b.at : a.order < b.order;
        });
        const auto start = port_.steadyNow - std::chrono::milliseconds(50 * first);
        const auto wallStart = port_.wallNow - std::chrono::milliseconds(50 * first);
        int requests = 0;
        for (const Event& e : events) {
            if (e.request && requests > 0 && requests % 5 == 0) {
                History()->Refresh();
                QCoreApplication::processEvents();
                atEachLook();
            }
            port_.steadyNow = start + std::chrono::milliseconds(e.at);
            port_.wallNow = wallStart + std::chrono::milliseconds(e.at);
            if (e.request) {
                ++requests;
                port_.Output(e.bytes);
            } else {
                port_.Deliver(e.bytes);
            }
        }
        port_.steadyNow = start + std::chrono::milliseconds(50 * (first + count));
        port_.wallNow = wallStart + std::chrono::milliseconds(50 * (first + count));
        History()->Refresh();
        QCoreApplication::processEvents();
        atEachLook();
    }

    bool AtEnd() const
    {
        const QScrollBar* bar = Table()->verticalScrollBar();
        return bar->value() == bar->maximum();
    }

    // Whether the table's last row is in view.
    bool LastRowShown() const
    {
        QTableView* table = Table();
        const int last = table->model()->rowCount() - 1;
        const QRect row = table->visualRect(table->model()->index(last, 0));
        return row.isValid() && table->viewport()->rect().contains(row);
    }
};

TEST_P(TableFollowing, KeepsToTheNewestRowUntilScrolledUp)
{
    window_->findChild<QAction*>(QStringLiteral("mnuTraffic"))->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(History()));
    QCoreApplication::processEvents();
    int looks = 0;
    PollFor(0, 80, [&] {
        ++looks;
        if (looks == 6 && GetParam().shrinkTo > 0) {
            History()->resize(History()->width(), GetParam().shrinkTo);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(AtEnd()) << "look " << looks << ", " << Rows() << " rows";
        ASSERT_TRUE(LastRowShown()) << "look " << looks << ", " << Rows() << " rows";
    });
    ASSERT_GT(Table()->verticalScrollBar()->maximum(), 0);

    // Scrolled up, it stays where it was put.
    QScrollBar* bar = Table()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int where = bar->value();
    PollFor(80, 20, [&] { ASSERT_EQ(bar->value(), where); });

    // Back at the bottom, it follows again.
    bar->setValue(bar->maximum());
    PollFor(100, 40, [&] {
        ASSERT_TRUE(AtEnd()) << Rows() << " rows";
        ASSERT_TRUE(LastRowShown()) << Rows() << " rows";
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, TableFollowing,
                         ::testing::Values(FollowCase{"PlainReplies", 20, 0, 0, false},
                                           FollowCase{"RepliesAfterTheNextRequest", 70, 0, 0,
                                                      false},
                                           FollowCase{"EveryFourthReplyDamaged", 20, 4, 0, false},
                                           FollowCase{"RepliesInPieces", 20, 0, 1, false},
                                           FollowCase{"AStrayByteAfterEachReply", 20, 0, 0, true},
                                           FollowCase{"WindowMadeLower", 20, 0, 0, false, 400}),
                         [](const auto& p) { return std::string(p.param.name); });

// The traffic table painted look by look, as polling fills it (new rows
// painted where scrolling brings them into sight, the grid filled in on
// them, texts copied from images of them drawn once), shows on the screen
// what painting the whole window afresh shows, and that is what drawing
// every text as glyphs shows: the table's background made a picture of its
// own colour, on which no text is copied from an image.
struct LookCase
{
    const char* name;
    int looks;
    int selectAt;  // the look after which the newest row is selected; -1 none
    int scrollAt;  // the look after which the table is scrolled half up; -1 none
    int resizeAt;  // the look after which the window is made lower; -1 none
};

void PrintTo(const LookCase& c, std::ostream* os)
{
    *os << c.name;
}

class TableLookByLook : public HistoryWindowTest, public ::testing::WithParamInterface<LookCase>
{
protected:
    // Five polls a look, some replies with other readings, some missing.
    void Look(int look)
    {
        for (int k = 0; k < 5; ++k) {
            const int i = look * 5 + k;
            Poll(i % 11 == 5  ? QByteArray()
                 : i % 7 == 3 ? WithCrc("01 03 04 09 C5 17 71")
                              : WithCrc("01 03 04 09 C4 17 70"));
        }
        History()->Refresh();
        QCoreApplication::processEvents();
    }

    QImage Shown() const
    {
        return History()
            ->screen()
            ->grabWindow(History()->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    QImage Fresh() const
    {
        return History()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_P(TableLookByLook, ShowsWhatPaintingItAfreshAndAsGlyphsShows)
{
    const LookCase& c = GetParam();
    window_->findChild<QAction*>(QStringLiteral("mnuTraffic"))->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(History()));
    QCoreApplication::processEvents();
    QTableView* table = Table();
    for (int look = 0; look < c.looks; ++look) {
        Look(look);
        if (look == c.selectAt) {
            table->setFocus();
            table->selectRow(Rows() - 1);
        }
        if (look == c.scrollAt) {
            table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() / 2);
        }
        if (look == c.resizeAt) {
            History()->resize(History()->width(), History()->height() - 97);
        }
        QCoreApplication::processEvents();
    }
    const QImage shown = Shown();
    const QImage fresh = Fresh();
    ASSERT_FALSE(shown.isNull());
    ASSERT_EQ(shown.size(), fresh.size());
    EXPECT_TRUE(shown == fresh);

    QWidget* viewport = table->viewport();
    QPalette palette = viewport->palette();
    QImage tile(8, 8, QImage::Format_RGB32);
    tile.fill(palette.color(viewport->backgroundRole()));
    palette.setBrush(viewport->backgroundRole(), QBrush(tile));
    viewport->setPalette(palette);
    EXPECT_TRUE(Fresh() == fresh);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableLookByLook,
                         ::testing::Values(LookCase{"Following", 40, -1, -1, -1},
                                           LookCase{"AFewRows", 3, -1, -1, -1},
                                           LookCase{"ANewRowSelected", 30, 20, -1, -1},
                                           LookCase{"ScrolledUp", 30, -1, 20, -1},
                                           LookCase{"WindowMadeLower", 30, -1, -1, 15}),
                         [](const auto& p) { return std::string(p.param.name); });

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
    ExpectLineBrokenForTheFaultAndTheNoReply();
}

// The trend takes in each look's new readings and takes again those of the
// newest queries, whose replies may still come: looked at after every poll
// (the newest query's reply not yet in at some looks), it shows the same line
// as when it looks once at the end.
TEST_F(HistoryWindowTest, TrendLookedAtPollByPollShowsTheSameLine)
{
    window_->findChild<QAction*>(QStringLiteral("mnuTrend"))->trigger();
    const QByteArray good = WithCrc("01 03 04 09 C4 17 70");
    const QByteArray faultyTemperature = WithCrc("01 03 04 FF FF 17 70");
    const auto look = [this] { History()->Refresh(); };
    for (int i = 0; i < 3; ++i) {
        Poll(good);
        look();
    }
    // A query whose reply comes after the look.
    port_.Output(kQuery);
    look();
    port_.wallNow += std::chrono::milliseconds(20);
    port_.steadyNow += std::chrono::milliseconds(20);
    port_.Deliver(faultyTemperature);
    port_.wallNow += std::chrono::milliseconds(980);
    port_.steadyNow += std::chrono::milliseconds(980);
    look();
    Poll(good);
    look();
    Poll(good);
    Poll({});
    look();
    Poll(good);
    look();
    ExpectLineBrokenForTheFaultAndTheNoReply();
}

// Polled all the while, the timer's looks draw the trend over its default
// ten minutes only once the line can have moved on by a pixel (a second at
// the most), not at every look; shown, it is drawn at once.
TEST_F(HistoryWindowTest, TrendIsDrawnByTheTimerOnceItsLineCanHaveMovedAPixel)
{
    window_->findChild<QAction*>(QStringLiteral("mnuTrend"))->trigger();
    const QByteArray good = WithCrc("01 03 04 09 C4 17 70");
    Poll(good);
    History()->Refresh();
    auto* view = History()->findChild<QChartView*>(QStringLiteral("chtTrend"));
    ASSERT_NE(view, nullptr);
    QLineSeries* humidity = Series("serHumidity0");
    ASSERT_NE(humidity, nullptr);
    const double width = view->chart()->plotArea().width();
    ASSERT_GT(width, 100);
    const qint64 due = std::min<qint64>(1000, static_cast<qint64>(600'000 / width));

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> draws{0};
    QObject::connect(humidity, &QXYSeries::pointsReplaced,
                     [&] { draws.push_back(clock.elapsed()); });
    QTimer polling;
    QObject::connect(&polling, &QTimer::timeout, [&] { Poll(good); });
    polling.start(50);
    while (draws.size() < 4 && clock.elapsed() < 20'000) {
        QTest::qWait(20);
    }
    polling.stop();
    ASSERT_EQ(draws.size(), 4u);
    for (std::size_t k = 1; k < draws.size(); ++k) {
        EXPECT_GE(draws[k] - draws[k - 1], due - 20) << "draw " << k;
    }
    const std::size_t drawn = draws.size();
    Poll(good);
    History()->ShowTab(HistoryWindow::TrendTab);
    EXPECT_EQ(draws.size(), drawn + 1);
}

// Shown after a long time on the other tab, the trend catches up on what it
// shows, not on every transaction kept: it reads only the readings and their
// times from the record, unpacking none of the transactions whole; choosing
// another range does the same. It shows what the range holds, thinned.
TEST_F(HistoryWindowTest, TrendShownAfterManyPollsReadsOnlyWhatItNeeds)
{
    window_->findChild<QAction*>(QStringLiteral("mnuTrend"))->trigger();
    auto* tabs = History()->findChild<QTabWidget*>(QStringLiteral("tabHistory"));
    tabs->setCurrentIndex(HistoryWindow::TrafficTab);
    const QByteArray good = WithCrc("01 03 04 09 C4 17 70");
    const QByteArray faultyTemperature = WithCrc("01 03 04 FF FF 17 70");
    constexpr int kPolls = 50000;
    for (int i = 0; i < kPolls; ++i) {
        // A fault half a minute from the end, within the 10 minutes shown.
        Poll(i == kPolls - 30 ? faultyTemperature : good);
    }
    const tq::link::TrafficRecord& record = History()->Record();
    ASSERT_EQ(record.Kept(), std::size_t{kPolls});
    const std::uint64_t unpacked = record.Unpacked();
    tabs->setCurrentIndex(HistoryWindow::TrendTab);
    History()->Refresh();
    EXPECT_LE(record.Unpacked() - unpacked, 10u);
    // The 10 minutes shown hold 601 polls a second apart, each taken; the
    // fault breaks the temperature's line.
    EXPECT_EQ(Points("serTemperature0"), 571);
    EXPECT_EQ(Points("serTemperature1"), 29);
    EXPECT_EQ(Points("serHumidity0"), 601);

    auto* range = History()->findChild<QComboBox*>(QStringLiteral("cboRange"));
    const std::uint64_t before = record.Unpacked();
    range->setCurrentIndex(range->count() - 1);  // all
    EXPECT_LE(record.Unpacked() - before, 10u);
    // Thinned to a point every 25 s (the record's 50,000 s over 2000), the
    // fault within the last 25 s broken off.
    EXPECT_GE(Points("serHumidity0"), 1990);
    EXPECT_LE(Points("serHumidity0"), 2010);
}

// A window kept on its traffic tab makes no chart; a range chosen there is
// the one the trend shows when it is next drawn.
TEST_F(HistoryWindowTest, RangeChosenBeforeTheTrendIsShownIsTheOneItDraws)
{
    window_->findChild<QAction*>(QStringLiteral("mnuTraffic"))->trigger();
    const QByteArray good = WithCrc("01 03 04 09 C4 17 70");
    for (int i = 0; i < 700; ++i) {
        Poll(good);
    }
    History()->Refresh();
    EXPECT_EQ(History()->findChild<QChartView*>(QStringLiteral("chtTrend")), nullptr);
    auto* range = History()->findChild<QComboBox*>(QStringLiteral("cboRange"));
    range->setCurrentIndex(0);  // a minute
    EXPECT_EQ(History()->findChild<QChartView*>(QStringLiteral("chtTrend")), nullptr);
    window_->findChild<QAction*>(QStringLiteral("mnuTrend"))->trigger();
    ASSERT_NE(History()->findChild<QChartView*>(QStringLiteral("chtTrend")), nullptr);
    // The last minute holds 61 polls a second apart, each taken.
    EXPECT_EQ(Points("serHumidity0"), 61);
    EXPECT_EQ(Points("serTemperature0"), 61);

    // Chosen again out of sight, with the chart made: drawn when shown.
    window_->findChild<QAction*>(QStringLiteral("mnuTraffic"))->trigger();
    range->setCurrentIndex(1);  // five minutes
    window_->findChild<QAction*>(QStringLiteral("mnuTrend"))->trigger();
    EXPECT_EQ(Points("serHumidity0"), 301);
}

// The traffic tab's buttons. The polls start at a fixed local time, so that
// the rows' times can be written out.
class TrafficButtonsTest : public HistoryWindowTest
{
protected:
    void SetUp() override
    {
        HistoryWindowTest::SetUp();
        start_ = QDateTime(QDate(2026, 5, 4), QTime(10, 11, 12, 345));
        port_.wallNow = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(start_.toMSecsSinceEpoch()));
    }

    void Open()
    {
        window_->findChild<QAction*>(QStringLiteral("mnuTraffic"))->trigger();
        ASSERT_NE(History(), nullptr);
    }

    // The local time `ms` after the first poll, as the table shows it and as
    // the CSV file has it (with the offset from UTC).
    QString Shown(int ms) const
    {
        return start_.addMSecs(ms).toString(QStringLiteral("HH:mm:ss.zzz"));
    }
    QString Full(int ms) const
    {
        const QDateTime t = start_.addMSecs(ms);
        const int minutes = t.offsetFromUtc() / 60;
        return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
               QString::asprintf("%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                                 std::abs(minutes) % 60);
    }

    QDateTime start_;
};

const char* const kQueryHex = "01 03 00 00 00 02 C4 0B";
const QByteArray kReply = WithCrc("01 03 04 09 C4 17 70");
const char* const kReplyHex = "01 03 04 09 C4 17 70 B6 46";

TEST_F(TrafficButtonsTest, PauseHoldsTheTableWhileTheSummaryGoesOnAndCatchesUpAfter)
{
    for (int i = 0; i < 3; ++i) {
        Poll(kReply);
    }
    Open();
    ASSERT_EQ(Rows(), 6);

    Click("cmdPause");
    Poll(kReply);
    Poll({});
    History()->Refresh();
    EXPECT_EQ(Rows(), 6);
    EXPECT_TRUE(Summary().startsWith(QStringLiteral("请求 5，正确 4，损坏 0，不完整 0，无应答 1")))
        << Summary().toStdString();

    // Resuming takes in everything missed at once, without waiting for the
    // next look.
    Click("cmdPause");
    ASSERT_EQ(Rows(), 9);
    const QAbstractItemModel* model = Table()->model();
    EXPECT_EQ(model->index(7, 1).data().toString(), QStringLiteral("接收"));
    EXPECT_EQ(model->index(8, 1).data().toString(), QStringLiteral("发送"));
    EXPECT_EQ(model->index(8, 6).data().toString(), QStringLiteral("无应答"));
}

// The summary's text can be selected while the pointer is over it, and
// looks the same whether it can be or not; a selection keeps it selectable
// through new texts until it is given up.
TEST_F(TrafficButtonsTest, SummaryIsSelectableUnderThePointerAndLooksTheSameEitherWay)
{
    Poll(kReply);
    Open();
    History()->Refresh();
    auto* label = History()->findChild<QLabel*>(QStringLiteral("lblSummary"));
    ASSERT_NE(label, nullptr);
    const auto selectable = [label] {
        return bool(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    };
    EXPECT_FALSE(selectable());
    const QImage plain = label->grab().toImage();

    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), label->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(label, &enter);
    ASSERT_TRUE(selectable());
    EXPECT_EQ(label->grab().toImage(), plain);

    label->setSelection(0, 2);
    ASSERT_TRUE(label->hasSelectedText());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(label, &leave);
    Poll(kReply);
    History()->Refresh();
    EXPECT_TRUE(selectable());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("请求 2，")))
        << label->text().toStdString();

    // The selection given up (as a click elsewhere does).
    label->setSelection(0, 0);
    ASSERT_FALSE(label->hasSelectedText());
    Poll(kReply);
    History()->Refresh();
    EXPECT_FALSE(selectable());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("请求 3，")))
        << label->text().toStdString();
}

// A new summary while a selection is dragged out over it, or held to be
// copied, waits: the selection is of the text the drag began on. Once the
// label has given up the focus, the newest summary comes.
TEST_F(TrafficButtonsTest, SummaryKeepsItsTextWhileASelectionIsMadeAndHeld)
{
    Poll(kReply);
    Open();
    History()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(History()));
    History()->Refresh();
    auto* label = History()->findChild<QLabel*>(QStringLiteral("lblSummary"));
    ASSERT_NE(label, nullptr);
    const QString first = label->text();
    ASSERT_TRUE(first.startsWith(QStringLiteral("请求 1，"))) << first.toStdString();
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), label->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(label, &enter);

    const int y = label->height() / 2;
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(0, y));
    QTest::mouseMove(label, QPoint(label->width() / 4, y));
    Poll(kReply);
    History()->Refresh();
    QTest::mouseMove(label, QPoint(label->width() / 2, y));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() / 2, y));
    EXPECT_EQ(label->text().toStdString(), first.toStdString());
    ASSERT_TRUE(label->hasFocus());
    const QString selected = label->selectedText();
    EXPECT_GT(selected.size(), 10) << selected.toStdString();
    EXPECT_TRUE(first.startsWith(selected)) << selected.toStdString();

    Poll(kReply);
    History()->Refresh();
    EXPECT_EQ(label->text().toStdString(), first.toStdString());
    EXPECT_EQ(label->selectedText().toStdString(), selected.toStdString());

    History()->findChild<QTableView*>(QStringLiteral("grdTraffic"))->setFocus();
    ASSERT_FALSE(label->hasFocus());
    Poll(kReply);
    History()->Refresh();
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("请求 4，")))
        << label->text().toStdString();
}

TEST_F(TrafficButtonsTest, ClearEmptiesTableAndCountsWhileRecordingGoesOn)
{
    const QString csv = QDir(dir_.path()).filePath(QStringLiteral("readings.csv"));
    Open();
    ASSERT_TRUE(History()->StartRecording(csv));
    Poll(kReply);
    Poll({});
    Poll(kReply);
    History()->Refresh();
    ASSERT_EQ(Rows(), 5);

    Click("cmdClear");
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(Summary().startsWith(QStringLiteral(
        "请求 0，正确 0，损坏 0，不完整 0，无应答 0，迟到 0，已丢弃 0，多余字节 0；")))
        << Summary().toStdString();

    Poll(kReply);
    History()->Refresh();
    EXPECT_EQ(Rows(), 2);
    EXPECT_TRUE(Summary().startsWith(QStringLiteral("请求 1，正确 1，")))
        << Summary().toStdString();
    // The readings of every intact reply are in the file: the two before the
    // clear and the one after it.
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 1 + 3);
}

TEST_F(TrafficButtonsTest, CopyPutsTheSelectedRowsOnTheClipboardInTheirOrder)
{
    Poll(kReply);
    Poll({});
    Poll(kReply);
    Open();
    ASSERT_EQ(Rows(), 5);
    // Selected out of order and not all together: the reply of the first
    // transaction, and the request of the third.
    QItemSelectionModel* selection = Table()->selectionModel();
    const auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    selection->select(Table()->model()->index(3, 0), flags);
    selection->select(Table()->model()->index(1, 0), flags);
    QApplication::clipboard()->clear();

    Click("cmdCopy");
    const QStringList expected = {
        QStringList{Shown(20), QStringLiteral("接收"), QStringLiteral("1"), QStringLiteral("03"),
                    QStringLiteral("9"), QString::fromLatin1(kReplyHex), QStringLiteral("正确"),
                    QStringLiteral("20.0")}
            .join(QLatin1Char('\t')),
        QStringList{Shown(2000), QStringLiteral("发送"), QStringLiteral("1"), QStringLiteral("03"),
                    QStringLiteral("8"), QString::fromLatin1(kQueryHex), QStringLiteral("正确"),
                    QStringLiteral("20.0")}
            .join(QLatin1Char('\t')),
    };
    EXPECT_EQ(QApplication::clipboard()->text(), expected.join(QLatin1Char('\n')));
}

TEST_F(TrafficButtonsTest, SaveWritesEveryRowWithItsFullTimeAndState)
{
    QByteArray badCrc = kReply;
    badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.back() ^ 0x01);
    Poll(kReply);
    Poll({});
    Poll(badCrc);
    Poll(kReply.left(4));
    Open();
    // What is saved is the table, all of it, selected or not.
    Table()->selectRow(0);
    const QString path = QDir(dir_.path()).filePath(QStringLiteral("traffic.csv"));
    ASSERT_TRUE(History()->SaveCsvTo(path));

    const QString q = QString::fromLatin1(kQueryHex);
    const QStringList expected = {
        QStringLiteral("时间,方向,地址,功能,长度,数据,状态,响应(ms)"),
        Full(0) + QStringLiteral(",发送,1,03,8,") + q + QStringLiteral(",正确,20.0"),
        Full(20) + QStringLiteral(",接收,1,03,9,") + QString::fromLatin1(kReplyHex) +
            QStringLiteral(",正确,20.0"),
        Full(1000) + QStringLiteral(",发送,1,03,8,") + q + QStringLiteral(",无应答,"),
        Full(2000) + QStringLiteral(",发送,1,03,8,") + q + QStringLiteral(",CRC错误,20.0"),
        Full(2020) + QStringLiteral(",接收,1,03,9,01 03 04 09 C4 17 70 B6 47,CRC错误,20.0"),
        Full(3000) + QStringLiteral(",发送,1,03,8,") + q + QStringLiteral(",不完整,20.0"),
        Full(3020) + QStringLiteral(",接收,1,03,4,01 03 04 09,不完整,20.0"),
    };
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), expected.join(QLatin1Char('\n')) + '\n');
}

// Stray bytes after a whole reply, in its chunk or one of their own, before
// the next request or with none after: each such row says so alike, the
// summary counts the bytes, and the reply stays intact with its reading
// recorded.
TEST_F(TrafficButtonsTest, StrayBytesAfterAReplyAreLabelledAndCountedAlike)
{
    const QString csv = QDir(dir_.path()).filePath(QStringLiteral("readings.csv"));
    Open();
    ASSERT_TRUE(History()->StartRecording(csv));
    Poll(kReply + QByteArray(1, '\0'));
    Poll(kReply);
    port_.Deliver(QByteArray(1, '\0'));
    History()->Refresh();
    const QAbstractItemModel* model = Table()->model();
    ASSERT_EQ(Rows(), 6);
    const QStringList want = {QStringLiteral("正确"), QStringLiteral("正确"),
                              QStringLiteral("多余"), QStringLiteral("正确"),
                              QStringLiteral("正确"), QStringLiteral("多余")};
    for (int row = 0; row < Rows(); ++row) {
        EXPECT_EQ(model->index(row, 6).data().toString(), want[row]) << row;
    }
    EXPECT_EQ(model->index(2, 4).data().toString(), QStringLiteral("1"));
    EXPECT_TRUE(Summary().startsWith(QStringLiteral(
        "请求 2，正确 2，损坏 0，不完整 0，无应答 0，迟到 0，已丢弃 0，多余字节 2；")))
        << Summary().toStdString();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 1 + 2 + 1);  // the header, two readings, the end
    EXPECT_TRUE(lines[1].endsWith(",ok")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(",ok")) << lines[2].toStdString();
}

// A full disk, and a paused table: the file gets every transaction the
// record keeps, and a failed write (the close included) is said.
TEST_F(TrafficButtonsTest, SaveSaysSoWhenTheDiskIsFull)
{
    Poll(kReply);
    Open();
    messages_.clear();  // start-up's
    EXPECT_FALSE(History()->SaveCsvTo(QStringLiteral("/dev/full")));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.startsWith(QStringLiteral("无法保存：")))
        << messages_[0].text.toStdString();
}

TEST_F(TrafficButtonsTest, SaveWritesTheRecordNotWhatAPausedTableShows)
{
    Poll(kReply);
    Open();
    Click("cmdPause");
    Poll(kReply);
    Poll({});
    History()->Refresh();
    ASSERT_EQ(Rows(), 2);
    const QString path = QDir(dir_.path()).filePath(QStringLiteral("traffic.csv"));
    ASSERT_TRUE(History()->SaveCsvTo(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The header and five rows: three requests, two replies.
    EXPECT_EQ(file.readAll().count('\n'), 1 + 5);
    EXPECT_EQ(Rows(), 2);  // the table stays paused
}

// The sensor answers 70 ms after each request, polled every 50 ms: each reply
// comes after the next request. The table shows it late, with the request it
// answers and its own time, and the window says once what to do.
TEST_F(TrafficButtonsTest, RepliesSlowerThanTheIntervalAreShownLateAndTold)
{
    Open();
    port_.Output(kQuery);
    for (int i = 1; i <= 24; ++i) {
        port_.wallNow += std::chrono::milliseconds(50);
        port_.steadyNow += std::chrono::milliseconds(50);
        port_.Output(kQuery);
        port_.wallNow += std::chrono::milliseconds(20);
        port_.steadyNow += std::chrono::milliseconds(20);
        port_.Deliver(kReply);
        port_.wallNow -= std::chrono::milliseconds(20);
        port_.steadyNow -= std::chrono::milliseconds(20);
    }
    History()->Refresh();
    const QAbstractItemModel* model = Table()->model();
    // Row 0 the first request, row 1 the second, row 2 the first's reply.
    EXPECT_EQ(model->index(0, 6).data().toString(), QStringLiteral("迟到"));
    EXPECT_EQ(model->index(0, 7).data().toString(), QStringLiteral("70.0"));
    EXPECT_EQ(model->index(2, 1).data().toString(), QStringLiteral("接收"));
    EXPECT_EQ(model->index(2, 6).data().toString(), QStringLiteral("迟到(#1)"));
    EXPECT_EQ(model->index(2, 7).data().toString(), QStringLiteral("70.0"));
    EXPECT_TRUE(Summary().startsWith(QStringLiteral(
        "请求 25，正确 0，损坏 0，不完整 0，无应答 1，迟到 24，已丢弃 0，多余字节 0；"
        "有应答的 24 个请求的响应时间 最小 70.0，")))
        << Summary().toStdString();
    auto* notice = History()->findChild<QLabel*>(QStringLiteral("lblLateNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(
        notice->text(),
        QStringLiteral("应答时间约 70 ms，超过循环间隔 50 ms；请把循环间隔加大到 80 ms 以上。"));
    Click("cmdClear");
    EXPECT_FALSE(notice->isVisible());
}

// A recording that stops on its own is told by the main window at once, once,
// with the history window closed; polling goes on while the notice is up, so
// that an unattended run loses no readings.
TEST_F(TrafficButtonsTest, AStoppedRecordingIsToldAtOnceWithTheHistoryWindowClosed)
{
    const QString csv = QDir(dir_.path()).filePath(QStringLiteral("readings.csv"));
    Open();
    ASSERT_TRUE(History()->StartRecording(csv));
    Poll(kReply);
    History()->close();
    messages_.clear();  // start-up's
    ASSERT_TRUE(QFile::remove(csv));
    // Polling, on the port opened by hand.
    window_->Var().CommOK = true;
    window_->SetTimerInterval(50);
    window_->SetTimerEnabled(true);
    std::size_t sentWhileShown = 0;
    whileShown_ = [&] {
        // Ticks fall due while the notice is on the screen.
        auto* timer = window_->findChild<QTimer*>(QStringLiteral("Timer2"));
        const std::size_t before = port_.sent.size();
        for (int i = 0; i < 3; ++i) {
            QTimerEvent tick(timer->timerId());
            QCoreApplication::sendEvent(timer, &tick);
            port_.steadyNow += std::chrono::milliseconds(20);
            port_.Deliver(kReply);
            port_.steadyNow += std::chrono::milliseconds(30);
        }
        sentWhileShown = port_.sent.size() - before;
    };
    Poll(kReply);
    Poll(kReply);
    QCoreApplication::processEvents();
    whileShown_ = {};
    window_->SetTimerEnabled(false);
    EXPECT_EQ(sentWhileShown, 3u);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.startsWith(QStringLiteral("记录已停止（")))
        << messages_[0].text.toStdString();
    EXPECT_TRUE(messages_[0].text.endsWith(QStringLiteral("已写 1 行")))
        << messages_[0].text.toStdString();
    // The history window keeps its own line about it.
    Open();
    History()->Refresh();
    EXPECT_EQ(History()->findChild<QLabel*>(QStringLiteral("lblRecording"))->text(),
              messages_[0].text);
}

// As the program records: the lines written and synced on a thread of their
// own, the file whole once the recording is stopped, and a stop by itself
// told on the main thread, once, with the stop button then off.
TEST_F(TrafficButtonsTest, ARecordingOnItsWriterThreadIsWholeAndItsStopIsToldOnTheMainThread)
{
    window_->RecordOnWriterThread();
    const QString csv = QDir(dir_.path()).filePath(QStringLiteral("readings.csv"));
    const QString second = QDir(dir_.path()).filePath(QStringLiteral("second.csv"));
    Open();
    ASSERT_TRUE(History()->StartRecording(csv));
    for (int i = 0; i < 50; ++i) {
        Poll(kReply);
    }
    Click("cmdStopRecord");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 1 + 50 + 1);  // the header, the readings, the end
    EXPECT_TRUE(lines[1].startsWith(Full(20).toUtf8())) << lines[1].toStdString();
    EXPECT_TRUE(lines[50].startsWith(Full(49 * 1000 + 20).toUtf8())) << lines[50].toStdString();

    // Removed before its first line: which line the writer meets the loss
    // with does not depend on how far it has got.
    ASSERT_TRUE(History()->StartRecording(second));
    messages_.clear();  // start-up's
    bool toldOnMainThread = false;
    whileShown_ = [&] {
        toldOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    ASSERT_TRUE(QFile::remove(second));
    Poll(kReply);
    Poll(kReply);
    // The writer's word comes as an event; nothing is timed.
    while (messages_.empty()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents();
    whileShown_ = {};
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(toldOnMainThread);
    EXPECT_TRUE(messages_[0].text.startsWith(QStringLiteral("记录已停止（")))
        << messages_[0].text.toStdString();
    EXPECT_TRUE(messages_[0].text.endsWith(QStringLiteral("已写 0 行")))
        << messages_[0].text.toStdString();
    History()->Refresh();
    EXPECT_EQ(History()->findChild<QLabel*>(QStringLiteral("lblRecording"))->text(),
              messages_[0].text);
    EXPECT_FALSE(History()->findChild<QPushButton*>(QStringLiteral("cmdStopRecord"))->isEnabled());
}

struct PlaceCase
{
    const char* name;
    QRect main;
    QSize size;
    QPoint expected;
};

class HistoryPlacement : public ::testing::TestWithParam<PlaceCase>
{
};

TEST_P(HistoryPlacement, GoesBesideTheMainWindow)
{
    const QRect screen(0, 0, 1920, 1080);
    EXPECT_EQ(BesidePosition(GetParam().main, GetParam().size, screen), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryPlacement,
    ::testing::Values(
        PlaceCase{"RightWhereThereIsRoom", {100, 200, 800, 600}, {900, 560}, {900, 200}},
        PlaceCase{"LeftWhenTheRightIsFull", {1000, 200, 800, 600}, {900, 560}, {100, 200}},
        PlaceCase{"BelowWhenNeitherSideHasRoom", {500, 50, 800, 400}, {900, 560}, {500, 450}},
        PlaceCase{"KeptOnTheScreenAtTheBottom", {100, 700, 800, 300}, {900, 560}, {900, 520}},
        PlaceCase{
            "NowhereFreeGoesAsFarRightAsItCan", {400, 100, 1100, 900}, {900, 560}, {1020, 100}}),
    [](const auto& p) { return std::string(p.param.name); });

// Opened, it stands beside the main window, not over it.
TEST_F(HistoryWindowTest, OpensBesideTheMainWindowNotOverIt)
{
    window_->move(0, 0);
    window_->findChild<QAction*>(QStringLiteral("mnuTraffic"))->trigger();
    ASSERT_NE(History(), nullptr);
    const QRect screen = window_->screen()->availableGeometry();
    const QRect main = window_->frameGeometry();
    if (screen.width() - main.width() >= 200) {
        EXPECT_FALSE(History()->frameGeometry().intersects(main))
            << History()->frameGeometry().x() << "," << History()->frameGeometry().y();
    }
    EXPECT_TRUE(screen.contains(History()->geometry().topLeft()));
    // Moved by the user, hidden and shown again, it stays where it was put.
    History()->move(screen.topLeft() + QPoint(40, 30));
    const QPoint put = History()->pos();
    History()->close();
    window_->findChild<QAction*>(QStringLiteral("mnuTraffic"))->trigger();
    EXPECT_EQ(History()->pos(), put);
}

// Not moved by the user, it has no place of its own: shown again after the
// main window has moved, it goes beside the main window where it is now, not
// back to where it stood (over the main window, now). Both windows are made
// small enough for the test's screen to have room beside.
TEST_F(HistoryWindowTest, ShownAgainUnmovedGoesBesideTheMainWindowWhereItIsNow)
{
    const QRect screen = window_->screen()->availableGeometry();
    window_->resize(300, 200);
    window_->move(screen.topLeft());
    window_->show();
    QAction* open = window_->findChild<QAction*>(QStringLiteral("mnuTraffic"));
    open->trigger();
    ASSERT_NE(History(), nullptr);
    History()->resize(400, 300);  // resized, not moved
    const QRect first = History()->frameGeometry();
    History()->close();

    // The main window goes over where the history window stood.
    window_->move(first.topLeft() + QPoint(0, 50));
    ASSERT_TRUE(window_->frameGeometry().intersects(first));
    open->trigger();
    const QRect main = window_->frameGeometry();
    const QRect shown = History()->frameGeometry();
    ASSERT_LE(main.width() + shown.width(), screen.width());
    EXPECT_EQ(shown.topLeft(), BesidePosition(main, shown.size(), screen));
    EXPECT_FALSE(shown.intersects(main)) << shown.x() << "," << shown.y();

    // Moved by the user now, it keeps that place, whatever the main window
    // does next.
    History()->move(shown.topLeft() + QPoint(0, 40));
    const QPoint put = History()->pos();
    History()->close();
    window_->move(screen.topLeft());
    open->trigger();
    EXPECT_EQ(History()->pos(), put);
}

}  // namespace
