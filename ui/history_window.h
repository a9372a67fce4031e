// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include "link/traffic_history.h"

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QTabWidget;
class QTableView;
class QValueAxis;

namespace tq::ui {

class TrafficModel;

// frmHistory: the traffic, the trend of both readings and the CSV recording,
// beside the main window. It only looks at the history, which runs on whether
// the window is open or not; closing it hides it.
class HistoryWindow final : public QWidget
{
public:
    enum Tab
    {
        TrafficTab = 0,
        TrendTab = 1,
    };

    explicit HistoryWindow(link::TrafficHistory& history);
    ~HistoryWindow() override;

    void ShowTab(Tab tab);
    // Asks for a file and starts recording into it.
    void ChooseRecordingFile();
    // Starts recording into `path`; false (with the reason shown) where the
    // file cannot be written.
    bool StartRecording(const QString& path);
    // Writes every row of the traffic table to `path` as CSV, as "保存为CSV…" does
    // after asking for the file; false (with the reason shown) where it
    // cannot be written.
    bool SaveCsvTo(const QString& path);

    // Where its warnings go: a modal box of its own unless set.
    std::function<void(const QString& text, const QString& title)> warn;

    // What the window looks at, for those measuring it.
    const link::TrafficRecord& Record() const
    {
        return history_.record;
    }

    // Takes in what the history has gained: the timer does this a few times
    // a second, batching the replies of fast polling into one update.
    void Refresh();

    // For those measuring it: the memory the table's rows and the trend's
    // points take, as the window counts them, and how many points it shows.
    std::size_t TableMemoryBytes() const;
    std::size_t TrendMemoryBytes() const;
    std::size_t TrendPoints() const;

protected:
    // A change of the application's language sets every text again.
    void changeEvent(QEvent* event) override;
    // Hidden, it does not look at the history at all.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Retranslate();
    // A look at the record when one is due, put off while a reply is on
    // its way.
    void Tick();
    // Whether a look now would not hold up a reply: just after one, or with
    // the line quiet, or the window hidden.
    bool Quiet(std::chrono::steady_clock::time_point now) const;
    QWidget* BuildTrafficTab();
    QWidget* BuildTrendTab();
    void BuildChart();
    void RefreshTrend();
    // Whether a timed look draws the trend: once what it took in since it
    // was last drawn may move the line on by a pixel.
    bool TrendDue(std::chrono::steady_clock::time_point now) const;
    // One reading's line on the trend: its pieces (it breaks where there is
    // no value), and what the trend has taken into it.
    struct TrendLine
    {
        std::vector<QLineSeries*> pool;
        // Points in each piece in use, the last one growing.
        std::vector<int> sizes{0};
        bool broken = false;
        double low = 0;
        double high = 0;
        bool any = false;
        // When each point shown was read, oldest first.
        std::deque<qint64> times;
        // Each piece's points as the look builds them, handed to its series
        // at the end of the look in one go (Qt Charts lays a series out
        // again, all its points, at every point added or taken away).
        std::vector<QList<QPointF>> points;
        std::vector<bool> changed;
    };
    // A line as it stood after the transactions that can no longer change;
    // what the newest ones added is taken back at the next look.
    struct TrendMark
    {
        std::vector<int> sizes{0};
        bool broken = false;
        double low = 0;
        double high = 0;
        bool any = false;
        std::size_t points = 0;
    };
    static TrendMark MarkOf(const TrendLine& line);
    void Restore(TrendLine& line, const TrendMark& mark);
    void AddPoint(TrendLine& line, bool humidity, qint64 ms, double value);
    void TakeTrend(const link::TrendSample& t, bool newest);
    // Hands the pieces changed by a look to their series.
    static void Flush(TrendLine& line);
    static void Change(TrendLine& line, std::size_t k);
    void ShowAxis(const TrendLine& line, QValueAxis* axis, std::pair<double, double>& shown);
    void RefreshRecording();
    void CopySelected();
    void SaveCsv();
    void Warn(const QString& title, const QString& text);
    QLineSeries* Segment(std::vector<QLineSeries*>& pool, std::size_t k, bool humidity);

    link::TrafficHistory& history_;
    TrafficModel* model_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* saveCsv_ = nullptr;
    QPushButton* record_ = nullptr;
    QLabel* rangeLabel_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* lateNotice_ = nullptr;
    QComboBox* range_ = nullptr;
    QWidget* trendPage_ = nullptr;
    QChartView* chartView_ = nullptr;
    QChart* chart_ = nullptr;
    QDateTimeAxis* timeAxis_ = nullptr;
    QValueAxis* temperatureAxis_ = nullptr;
    QValueAxis* humidityAxis_ = nullptr;
    TrendLine temperature_;
    TrendLine humidity_;
    TrendMark temperatureMark_;
    TrendMark humidityMark_;
    qint64 trendLastMs_ = 0;  // of the last point taken
    qint64 trendLastMsMark_ = 0;
    qint64 trendBucketMs_ = 1;
    std::uint64_t trendNext_ = 0;  // the first transaction not yet final in the trend
    std::uint64_t trendGeneration_ = ~std::uint64_t{0};
    int timeAxisRange_ = -1;
    qint64 timeAxisFrom_ = 0;
    qint64 timeAxisTo_ = 0;
    std::pair<double, double> temperatureShown_{0, 0};
    std::pair<double, double> humidityShown_{0, 0};
    QLabel* recording_ = nullptr;
    QPushButton* stopRecording_ = nullptr;
    QTimer refresh_{this};
    // The table keeps to its newest row until the user scrolls up.
    bool following_ = true;
    bool timedLook_ = false;  // the look is Tick's
    std::chrono::steady_clock::time_point summaryAt_{};
    QMetaObject::Connection beforeSleep_;
    std::chrono::steady_clock::time_point lookedAt_{};
    std::uint64_t trendRevision_ = ~std::uint64_t{0};
    int trendRange_ = -1;
    std::chrono::steady_clock::time_point trendDrawnAt_{};
};

}  // namespace tq::ui
