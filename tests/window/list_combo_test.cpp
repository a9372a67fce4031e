// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/list_combo.h"
#include "tests/support/layer_names.h"

using namespace tq::ui;

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// A port list in a window of its own, next to a field that takes the focus
// when editing ends.
class ListComboTest : public ::testing::Test
{
protected:
    // Sixteen entries, COM1 to COM16, with none selected while the edit text reads COM4. The
    // window is shown and made active so key clicks reach the focused field; selecting all makes
    // typing replace COM4.
    void SetUp() override
    {
        for (int n = 1; n <= 16; ++n) {
            combo_->addItem(QStringLiteral("COM%1").arg(n));
        }
        combo_->setCurrentIndex(-1);
        combo_->setEditText(QStringLiteral("COM4"));
        other_->move(0, 40);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        combo_->setFocus();
        combo_->lineEdit()->selectAll();
    }

    // Declared first so it exists before the two children that take it as parent, and is destroyed
    // after them, deleting both.
    QWidget window_;
    ListCombo* combo_ = new ListCombo(&window_);
    QLineEdit* other_ = new QLineEdit(&window_);
    // Counts entryChosen emissions; its first argument is the chosen index.
    QSignalSpy chosen_{combo_, &ListCombo::entryChosen};
};

TEST_F(ListComboTest, TypingAnEntrysTextChoosesNothing)
{
    // Typing an entry's exact text and then tabbing away selects nothing and emits nothing.
    QTest::keyClicks(QApplication::focusWidget(), "COM5");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(combo_->currentIndex(), -1);
    EXPECT_EQ(combo_->currentText(), QStringLiteral("COM5"));
    EXPECT_EQ(chosen_.count(), 0);
}

TEST_F(ListComboTest, TypingAfterAChoiceLeavesNoEntrySelected)
{
    combo_->setCurrentIndex(2);
    combo_->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), "COM");
    EXPECT_EQ(combo_->currentIndex(), -1);
    EXPECT_EQ(combo_->currentText(), QStringLiteral("COM"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(combo_->currentIndex(), -1);
    EXPECT_EQ(chosen_.count(), 0);
}

TEST_F(ListComboTest, ArrowKeyChoosesTheNextEntry)
{
    combo_->setCurrentIndex(2);
    // From index 2 (COM3), Down selects index 3 (COM4) and emits it once.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(combo_->currentIndex(), 3);
    ASSERT_EQ(chosen_.count(), 1);
    EXPECT_EQ(chosen_.at(0).at(0).toInt(), 3);
}

TEST_F(ListComboTest, ChoosingAfterTypingCounts)
{
    QTest::keyClicks(QApplication::focusWidget(), "xyz");
    // From no selection, Down selects index 0 and replaces the typed text with COM1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(combo_->currentIndex(), 0);
    EXPECT_EQ(combo_->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(chosen_.count(), 1);
}

TEST_F(ListComboTest, SelectionByTheProgramIsNoChoice)
{
    combo_->setCurrentIndex(5);
    EXPECT_EQ(combo_->currentText(), QStringLiteral("COM6"));
    EXPECT_EQ(chosen_.count(), 0);
    // Clears the selection but keeps the text that was shown.
    combo_->SelectNone();
    EXPECT_EQ(combo_->currentIndex(), -1);
    EXPECT_EQ(combo_->currentText(), QStringLiteral("COM6"));
}

}  // namespace
