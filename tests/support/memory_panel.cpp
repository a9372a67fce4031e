// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/memory_panel.h"
#include "tests/support/layer_names.h"

namespace tq::test {

namespace {

// These indices address text_ and colour_ (kFieldCount slots) and listIndex_ (two slots).
std::size_t Slot(Field f)
{
    return static_cast<std::size_t>(f);
}

std::size_t Slot(List l)
{
    return static_cast<std::size_t>(l);
}

}  // namespace

MemoryPanel::MemoryPanel()
{
    // Each field starts with its InitialText and, below, a black colour.
    for (int i = 0; i < kFieldCount; ++i) {
        text_[static_cast<std::size_t>(i)] = InitialText(static_cast<Field>(i));
    }
    colour_.fill(kBlack);
    // The lambda reads onTimer2 at every tick, so a test may set or replace it after construction.
    QObject::connect(&timer2_, &QTimer::timeout, [this] {
        if (onTimer2) {
            onTimer2();
        }
    });
}

MemoryPanel::~MemoryPanel() = default;

QString MemoryPanel::Text(Field f) const
{
    return text_[Slot(f)];
}

void MemoryPanel::SetText(Field f, const QString& text)
{
    text_[Slot(f)] = text;
}

Rgb MemoryPanel::ForeColor(Field f) const
{
    return colour_[Slot(f)];
}

void MemoryPanel::SetForeColor(Field f, Rgb colour)
{
    colour_[Slot(f)] = colour;
}

int MemoryPanel::ListCount(List l) const
{
    // List contents are fixed; only the selected index is stored per list.
    return InitialListCount(l);
}

QString MemoryPanel::ListEntry(List l, int k) const
{
    return InitialListEntry(l, k);
}

int MemoryPanel::ListIndex(List l) const
{
    return listIndex_[Slot(l)];
}

void MemoryPanel::SetListIndex(List l, int k)
{
    // -1 clears the selection, and any other out-of-range index is ignored. Selecting entry k
    // copies its text into the matching combo field, as a combo box would; -1 leaves the field's
    // text as it is.
    if (k < -1 || k >= ListCount(l)) {
        return;
    }
    listIndex_[Slot(l)] = k;
    if (k >= 0) {
        SetText(l == List::Combo1 ? Field::Combo1 : Field::Combo2, ListEntry(l, k));
    }
}

void MemoryPanel::ShowIndicator(Indicator state)
{
    indicator_ = state;
}

Indicator MemoryPanel::CurrentIndicator() const
{
    return indicator_;
}

void MemoryPanel::ShowMessage(const QString& text, const QString& title, MsgIcon icon)
{
    // onMsgBox runs before the push, so during the callback messages does not yet hold this box.
    const ShownMessage shown{text, title.isEmpty() ? AppTitle() : title, icon};
    if (onMsgBox) {
        onMsgBox(shown);
    }
    messages.push_back(shown);
}

void MemoryPanel::SetTimerInterval(int ms)
{
    timer2_.setInterval(ms);
}

int MemoryPanel::TimerInterval() const
{
    return timer2_.interval();
}

void MemoryPanel::SetTimerEnabled(bool on)
{
    if (on) {
        timer2_.start();
    } else {
        timer2_.stop();
    }
}

bool MemoryPanel::TimerEnabled() const
{
    return timer2_.isActive();
}

}  // namespace tq::test
