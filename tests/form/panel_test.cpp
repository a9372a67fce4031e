// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

// A fresh MemoryPanel holds these texts, has no list selection and the timer off, and its window
// variables are zero, false or empty.
TEST(Panel, StartsWithTheInitialContents)
{
    const MemoryPanel panel;
    const struct
    {
        Field field;
        const char* text;
    } initial[] = {
        {Field::Combo1, "COM4"},      {Field::Combo2, "19200"}, {Field::txtStationID, "2"},
        {Field::txtFunID, "3"},       {Field::txtStartID, "0"}, {Field::txtDataLength, "2"},
        {Field::txtTimerSet, "1000"}, {Field::txtValue0, "0"},  {Field::txtValue1, "0"},
        {Field::txtTAdj, "0"},        {Field::txtHAdj, "0"},    {Field::txtsetValue0, "-80"},
        {Field::txtsetValue1, "200"}, {Field::txtSetID0, "1"},  {Field::txtSetID1, "1"},
        {Field::txtCommand, ""},      {Field::txtState, ""},    {Field::lblCounter, "0"},
        {Field::lblErrCounter, "0"},
    };
    for (const auto& f : initial) {
        EXPECT_EQ(panel.Text(f.field), QString::fromLatin1(f.text))
            << qPrintable(FieldName(f.field));
    }
    EXPECT_EQ(panel.ListIndex(List::Combo1), -1);
    EXPECT_EQ(panel.ListIndex(List::Combo2), -1);
    // Combo1 offers COM1 to COM16 at indexes 0 to 15. An index past the end reads as empty text.
    ASSERT_EQ(panel.ListCount(List::Combo1), 16);
    EXPECT_EQ(panel.ListEntry(List::Combo1, 0), "COM1");
    EXPECT_EQ(panel.ListEntry(List::Combo1, 15), "COM16");
    EXPECT_EQ(panel.ListEntry(List::Combo1, 16), "");
    // Combo2 offers four baud rates, 4800 at index 0 up to 19200 at index 3.
    ASSERT_EQ(panel.ListCount(List::Combo2), 4);
    EXPECT_EQ(panel.ListEntry(List::Combo2, 0), "4800");
    EXPECT_EQ(panel.ListEntry(List::Combo2, 3), "19200");
    EXPECT_FALSE(panel.TimerEnabled());
    const WindowVariables& var = panel.Var();
    EXPECT_EQ(var.CommNum, 0);
    EXPECT_EQ(var.RecMode, 0);
    EXPECT_EQ(var.ErrCount, 0);
    EXPECT_FALSE(var.CommOK);
    EXPECT_TRUE(var.CmdStr.isEmpty());
}

// txtValue(i) maps 0 and 1 to their fields and every other index tried, the int extremes included,
// to no field.
TEST(Panel, FieldArraysNameNothingBeyondTheirMembers)
{
    MemoryPanel panel;
    EXPECT_EQ(txtValue(0), Field::txtValue0);
    EXPECT_EQ(txtValue(1), Field::txtValue1);
    EXPECT_EQ(txtsetValue(1), Field::txtsetValue1);
    EXPECT_EQ(txtSetID(0), Field::txtSetID0);
    for (int index :
         {2, -1, -4, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        EXPECT_FALSE(txtValue(index)) << index;
        // A write to no field is ignored and a read from it gives empty text, so the real fields
        // keep "0".
        panel.SetText(txtValue(index), QStringLiteral("x"));  // does nothing
        EXPECT_EQ(panel.Text(txtValue(index)), "");
    }
    EXPECT_EQ(panel.Text(Field::txtValue0), "0");
    EXPECT_EQ(panel.Text(Field::txtValue1), "0");
    // FieldName writes array members in index form.
    EXPECT_EQ(FieldName(Field::txtValue1), "txtValue(1)");
    EXPECT_EQ(FieldName(Field::txtsetValue0), "txtsetValue(0)");
}

// Selecting entry 2 copies its text "COM3" into Combo1.
TEST(Panel, SelectingAListEntryShowsItsTextAndNoneKeepsTheEditText)
{
    MemoryPanel panel;
    panel.SetListIndex(List::Combo1, 2);
    EXPECT_EQ(panel.ListIndex(List::Combo1), 2);
    EXPECT_EQ(panel.Text(Field::Combo1), "COM3");
    // An index past the last entry is refused, so selection 2 stays.
    panel.SetListIndex(List::Combo1, 16);  // no such entry: nothing changes
    EXPECT_EQ(panel.ListIndex(List::Combo1), 2);
    // Clearing the selection keeps the text the last selection wrote.
    panel.SetListIndex(List::Combo1, -1);
    EXPECT_EQ(panel.ListIndex(List::Combo1), -1);
    EXPECT_EQ(panel.Text(Field::Combo1), "COM3");
}

// Each MsgBox call appends a ShownMessage in call order. Without a title it gets AppTitle() and no
// icon.
TEST(Panel, MessageBoxesAreRecordedInOrderWithTheAppTitleWhenUntitled)
{
    MemoryPanel panel;
    panel.MsgBox(QStringLiteral("a"));
    panel.MsgBox(QStringLiteral("b"), QStringLiteral("系统信息"), MsgIcon::Warning);
    ASSERT_EQ(panel.messages.size(), 2u);
    EXPECT_EQ(panel.messages[0], (ShownMessage{"a", AppTitle(), MsgIcon::None}));
    EXPECT_EQ(panel.messages[1], (ShownMessage{"b", "系统信息", MsgIcon::Warning}));
}

}  // namespace
