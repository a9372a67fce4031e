// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <functional>
#include <vector>

#include <QTimer>

#include "form/panel.h"
#include "tests/support/layer_names.h"

namespace tq::test {

// One message box as the operator would have seen it.
struct ShownMessage
{
    QString text;
    QString title;  // AppTitle() for an untitled box
    MsgIcon icon = MsgIcon::None;

    bool operator==(const ShownMessage&) const = default;
};

// The panel without a window: fields in memory, message boxes recorded in
// order and closed at once. Timer2 is a real QTimer, so with an event loop
// running it ticks into onTimer2; without one, its state can still be read.
class MemoryPanel final : public Panel
{
public:
    MemoryPanel();
    ~MemoryPanel() override;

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

    void SetTimerInterval(int ms) override;
    int TimerInterval() const override;
    void SetTimerEnabled(bool on) override;
    bool TimerEnabled() const override;

    // Every message box shown so far, oldest first.
    std::vector<ShownMessage> messages;
    // Called on the event thread for each Timer2 tick.
    std::function<void()> onTimer2;
    // Called while a message box is "open", before it is recorded as closed;
    // lets a test deliver events into a modal box.
    std::function<void(const ShownMessage&)> onMsgBox;

protected:
    void ShowMessage(const QString& text, const QString& title, MsgIcon icon) override;

private:
    std::array<QString, kFieldCount> text_;
    std::array<Rgb, kFieldCount> colour_{};
    std::array<int, 2> listIndex_ = {-1, -1};
    Indicator indicator_ = Indicator::NotConnected;
    QTimer timer2_;
};

}  // namespace tq::test
