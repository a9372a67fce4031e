// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <QComboBox>

namespace tq::ui {

// A drop-down list with an edit box, as the operator's lists behave: an entry
// counts as chosen only when it is picked from the list (mouse, arrow keys);
// typing into the edit box selects no entry and chooses nothing, even when the
// typed text equals an entry. Qt's own combo box would select a matching entry
// when editing ends and report it as activated.
class ListCombo final : public QComboBox
{
    Q_OBJECT

public:
    explicit ListCombo(QWidget* parent = nullptr);

    // Selects no entry and keeps the edit text (QComboBox clears it).
    void SelectNone();

    void showPopup() override;

    // Runs just before the list drops down.
    std::function<void()> aboutToDropDown;

signals:
    // An entry was picked by the operator.
    void entryChosen(int index);

private:
    bool finishingEdit_ = false;
    bool typed_ = false;
};

}  // namespace tq::ui
