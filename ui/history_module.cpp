// SPDX-License-Identifier: GPL-3.0-or-later
// The entry of libtq2296e-history.so: the history window behind the
// interface the main window knows it by.
#include <memory>

#include <QtGlobal>

#include "ui/history_pane.h"
#include "ui/history_window.h"

namespace tq::ui {
namespace {

class HistoryWindowPane final : public HistoryPane
{
public:
    explicit HistoryWindowPane(link::TrafficHistory& history) : window_(history) {}

    QWidget& Window() override
    {
        return window_;
    }
    void ShowTab(Tab tab) override
    {
        window_.ShowTab(tab == TrendTab ? HistoryWindow::TrendTab : HistoryWindow::TrafficTab);
    }
    void ChooseRecordingFile() override
    {
        window_.ChooseRecordingFile();
    }
    void SetWarn(std::function<void(const QString& text, const QString& title)> warn) override
    {
        window_.warn = std::move(warn);
    }

private:
    HistoryWindow window_;
};

}  // namespace
}  // namespace tq::ui

extern "C" Q_DECL_EXPORT tq::ui::HistoryPane* tq2296e_make_history_pane(
    tq::link::TrafficHistory& history)
{
    return new tq::ui::HistoryWindowPane(history);
}
