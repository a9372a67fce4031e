// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "form/panel.h"
#include "link/com_numbers.h"
#include "link/network_port.h"
#include "link/port_listing.h"
#include "link/traffic_history.h"
#include "ui/language.h"
#include "ui/paint_hold.h"
#include "ui/window_layout.h"

class QAction;
class QMessageBox;

namespace tq::link {
class Port;
}  // namespace tq::link

namespace tq::ui {

class HistoryPane;
class ListCombo;

// frmMain, the operator window, and the panel every handler works on: the
// handlers read and write its controls directly, so the window holds the one
// copy of every field. The window variables live in the Panel base.
//
// Wiring: creating the window runs start-up (Form_Load); choosing a Combo1
// entry runs port selection; each button runs its handler; Timer2 ticks run
// the polling tick; the port's event runs the response handler. Nothing else
// is wired, besides the context menu.
//
// Every text it shows is a source text in Chinese put through Qt's
// translation, so that a change of the application's language (the menu's
// "Language / 语言", or UseLanguage) sets them all again at once.
class MainWindow final : public QWidget, public form::Panel
{
public:
    // Where message boxes go instead of the screen: the text, the title
    // (AppTitle() for an untitled box) and the icon. Tests record them; the
    // program leaves it empty and gets real modal boxes.
    using MessageSink =
        std::function<void(const QString& text, const QString& title, form::MsgIcon icon)>;

    // Runs start-up before returning, as the window is created: its message
    // box, if any, is shown while the window is not yet on screen.
    // The port list's marks come from `listing` (see SetPortListing).
    MainWindow(link::Port& port, QString programDir, MessageSink sink = {},
               const link::PortListing& listing = link::DefaultPortListing());
    ~MainWindow() override;

    QString Text(form::Field f) const override;
    void SetText(form::Field f, const QString& text) override;
    using form::Panel::SetText;
    using form::Panel::Text;

    form::Rgb ForeColor(form::Field f) const override;
    void SetForeColor(form::Field f, form::Rgb colour) override;
    using form::Panel::SetForeColor;

    int ListCount(form::List l) const override;
    QString ListEntry(form::List l, int k) const override;
    int ListIndex(form::List l) const override;
    void SetListIndex(form::List l, int k) override;

    void ShowIndicator(form::Indicator state) override;
    form::Indicator CurrentIndicator() const override;

    void SetTimerInterval(int ms) override;
    int TimerInterval() const override;
    void SetTimerEnabled(bool on) override;
    bool TimerEnabled() const override;

    // Where the port list's tool tips and marks take the ports from (the
    // system's unless changed); must outlive the window. Refreshes them.
    void SetPortListing(const link::PortListing& listing);
    // Recording to file writes and syncs its lines on a thread of its own
    // from now on, so that a slow disk holds up neither the window nor the
    // polling; a recording that stops by itself is still told here at once.
    void RecordOnWriterThread();

    // Switches the application to `language` and keeps the choice in
    // language.set in the settings folder; says so in a message box where
    // either fails. The menu's language entries run this.
    void ChooseLanguage(Language language);

protected:
    void ShowMessage(const QString& text, const QString& title, form::MsgIcon icon) override;
    void changeEvent(QEvent* event) override;

private:
    void Wire();
    // Runs a handler that may send a request with painting held from its start.
    void RunHeld(const std::function<void()>& handler);
    // A Timer2 tick, run again shortly while it is put off.
    void Tick();
    // The menu on the background and the frames, and its shortcuts, that
    // open the history window beside this one.
    void AddHistoryActions();
    // The menu's "Language / 语言" with an entry for each language.
    void AddLanguageActions();
    // Sets every text of the window again in the language in use.
    void Retranslate();
    // The history window, made (and its library loaded) the first time;
    // nullptr, with the reason told in a message box, where it cannot be.
    HistoryPane* History();
    // `probe`: also connect to each network line to see whether its server
    // answers. Only when the list drops down: a server that takes one client
    // at a time would give the line to a check made while the window opens
    // that same line at start-up, and refuse the window.
    void RefreshPortToolTips(bool probe = false);
    void RefreshRemoteEntry(int k, const link::ComReach& reach, bool probe);
    QWidget* FieldWidget(form::Field f) const;
    // What a field's control shows, and showing a text in it.
    QString Shown(form::Field f) const;
    void Show(form::Field f, const QString& text);
    // Gives the controls what the handlers set while painting was held.
    void ShowHeld();
    // Tells what happened on its own, in a box that leaves polling running
    // (MsgBox's boxes stop it); through the message sink where one is set.
    void Notify(const QString& text, const QString& title);
    // Tells that the recording stopped by itself, if it still is stopped.
    void NotifyRecordingStopped();
    void RaiseIndicator(form::Indicator state);
    form::Indicator ShownIndicator() const;
    ListCombo* Combo(form::List l) const;

    link::Port& port_;
    // Whether the servers of remote entries answer, checked as the list opens.
    link::RemoteProbe probe_;
    const QString programDir_;
    const link::PortListing* listing_;
    MessageSink sink_;
    WindowWidgets w_;
    QTimer timer2_{this};
    // What the handlers set while painting is held, not yet in the controls;
    // reading a field back gives it. A field with the keyboard focus is never
    // held, so the operator's typing is not overwritten later.
    std::map<form::Field, QString> heldText_;
    std::optional<form::Indicator> heldIndicator_;
    // What the response dump shows, while nothing else has changed it.
    mutable std::optional<QString> stateShown_;
    std::uint64_t requestsWritten_ = 0;
    bool tickRetryPending_ = false;
    PaintHold paintHold_{*this, [this] { ShowHeld(); }};
    // Everything that crossed the port, kept whether or not it is shown.
    link::TrafficHistory history_;
    std::unique_ptr<HistoryPane> historyWindow_;
    QPointer<QMessageBox> notice_;
    // The menu's entries with the source texts (context "MainWindow" or the
    // history window's) they show.
    struct MenuText
    {
        QAction* action;
        std::function<QString()> text;
    };
    std::vector<MenuText> menuTexts_;
    std::vector<std::pair<QAction*, Language>> languageActions_;
};

}  // namespace tq::ui
