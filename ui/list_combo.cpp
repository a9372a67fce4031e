// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/list_combo.h"

#include <QLineEdit>

namespace tq::ui {

ListCombo::ListCombo(QWidget* parent) : QComboBox(parent)
{
    auto* edit = new QLineEdit(this);
    // Connected ahead of QComboBox's own handler of the end of editing, so
    // that the activation that handler reports is known to come from typing.
    connect(edit, &QLineEdit::editingFinished, this, [this] { finishingEdit_ = true; });
    setLineEdit(edit);
    connect(edit, &QLineEdit::editingFinished, this, [this] {
        finishingEdit_ = false;
        if (typed_) {
            SelectNone();
        }
    });
    // No inline completion: what the operator types stays as typed.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);

    connect(edit, &QLineEdit::textEdited, this, [this] {
        typed_ = true;
        SelectNone();
    });
    // An entry selected by the program (start-up) replaces what was typed.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && !finishingEdit_) {
            typed_ = false;
        }
    });
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (finishingEdit_) {
            return;
        }
        typed_ = false;
        emit entryChosen(index);
    });
}

void ListCombo::SelectNone()
{
    if (currentIndex() < 0) {
        return;
    }
    const QString text = currentText();
    const int cursor = lineEdit()->cursorPosition();
    setCurrentIndex(-1);
    setEditText(text);
    lineEdit()->setCursorPosition(cursor);
}

void ListCombo::showPopup()
{
    if (aboutToDropDown) {
        aboutToDropDown();
    }
    QComboBox::showPopup();
}

}  // namespace tq::ui
