// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

class QWidget;

namespace tq::link {
class TrafficHistory;
}  // namespace tq::link

namespace tq::ui {

// The history window as the main window uses it. The window and Qt Charts
// under it live in a library of their own (libtq2296e-history.so), loaded
// the first time the window is opened, so that starting the program maps,
// binds and sets up none of it: the main window's first paint needs none.
// This interface is all that crosses between the two; it has no code of its
// own, so the program and the library each carry the same inline copy.
class HistoryPane
{
public:
    enum Tab
    {
        TrafficTab = 0,
        TrendTab = 1,
    };

    virtual ~HistoryPane() = default;

    // The window itself: to place, show and raise.
    virtual QWidget& Window() = 0;
    virtual void ShowTab(Tab tab) = 0;
    // Asks for a file and starts recording into it.
    virtual void ChooseRecordingFile() = 0;
    // Where its warnings go.
    virtual void SetWarn(std::function<void(const QString& text, const QString& title)> warn) = 0;
};

// The library's one entry, looked up by this name: a new history window on
// `history`, owned by the caller.
using MakeHistoryPaneFunction = HistoryPane* (*)(link::TrafficHistory& history);
inline constexpr char kMakeHistoryPaneSymbol[] = "tq2296e_make_history_pane";

// Loads the library, the first time, from the places HistoryModulePlaces()
// gives (unless the program links it) and makes a history window on
// `history`; nullptr with the reason in `error` where no place has a library
// that loads.
std::unique_ptr<HistoryPane> MakeHistoryPane(link::TrafficHistory& history, QString* error);

// Where libtq2296e-history.so is looked for, in this order: the library
// folder of an installation (<prefix>/lib/tq2296e for a program in
// <prefix>/bin), then the program's own folder (a build tree, a copied
// program folder).
QStringList HistoryModulePlaces();

}  // namespace tq::ui
