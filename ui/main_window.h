#pragma once

#include <functional>

#include <QTimer>
#include <QWidget>

#include "link/port_listing.h"
#include "ui/panel.h"
#include "ui/window_layout.h"

class Port;

// frmMain, the operator window, and the panel every handler works on: the
// handlers read and write its controls directly, so the window holds the one
// copy of every field. The window variables live in the Panel base.
//
// Wiring: creating the window runs start-up (Form_Load); choosing a Combo1
// entry runs port selection; each button runs its handler; Timer2 ticks run
// the polling tick; the port's event runs the response handler. Nothing else
// is wired.
class MainWindow final : public QWidget, public Panel
{
public:
    // Where message boxes go instead of the screen: the text, the title
    // (AppTitle() for an untitled box) and the icon. Tests record them; the
    // program leaves it empty and gets real modal boxes.
    using MessageSink =
        std::function<void(const QString& text, const QString& title, MsgIcon icon)>;

    // Runs start-up before returning, as the window is created: its message
    // box, if any, is shown while the window is not yet on screen.
    MainWindow(Port& port, QString programDir, MessageSink sink = {});
    ~MainWindow() override;

    QString Text(Field f) const override;
    void SetText(Field f, const QString& text) override;
    using Panel::SetText;
    using Panel::Text;

    Rgb ForeColor(Field f) const override;
    void SetForeColor(Field f, Rgb colour) override;
    using Panel::SetForeColor;

    int ListCount(List l) const override;
    QString ListEntry(List l, int k) const override;
    int ListIndex(List l) const override;
    void SetListIndex(List l, int k) override;

    void ShowIndicator(Indicator state) override;
    Indicator CurrentIndicator() const override;

    void MsgBox(const QString& text, const QString& title, MsgIcon icon) override;
    using Panel::MsgBox;

    void SetTimerInterval(int ms) override;
    int TimerInterval() const override;
    void SetTimerEnabled(bool on) override;
    bool TimerEnabled() const override;

    // Where the port list's tool tips and marks take the ports from (the
    // system's unless changed); must outlive the window. Refreshes them.
    void SetPortListing(const PortListing& listing);

private:
    void Wire();
    void RefreshPortToolTips();
    QWidget* FieldWidget(Field f) const;
    ListCombo* Combo(List l) const;

    Port& port_;
    const QString programDir_;
    const PortListing* listing_ = &DefaultPortListing();
    MessageSink sink_;
    WindowWidgets w_;
    QTimer timer2_{this};
};
