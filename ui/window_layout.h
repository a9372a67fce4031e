// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <vector>

#include "form/panel.h"

class QLabel;
class QPushButton;
class QWidget;

namespace tq::ui {

class ListCombo;

// A caption, title or tool tip of frmMain as its source text (context
// "MainWindow"), with the control that shows it in the language in use.
struct WindowText
{
    enum Kind
    {
        Text,     // a label's or a button's text
        Title,    // a frame's caption
        ToolTip,  // a control's tool tip
        Hint,     // a calibration hint: source and second, set apart by blanks
    };
    QWidget* widget = nullptr;
    Kind kind = Text;
    const char* source = nullptr;
    const char* second = nullptr;
};

// The controls of frmMain that the window reads, writes or wires.
struct WindowWidgets
{
    // Each panel field's control, by Field: ListCombo, QLineEdit,
    // QPlainTextEdit (txtState) or QLabel (the counters).
    std::array<QWidget*, form::kFieldCount> fields{};
    ListCombo* combo1 = nullptr;
    ListCombo* combo2 = nullptr;
    // The link indicator images, by Indicator.
    std::array<QLabel*, 3> indicators{};

    QPushButton* cmdCom = nullptr;
    QPushButton* comDoOnce = nullptr;
    QPushButton* cmdOneM = nullptr;
    QPushButton* cmdStopOnce = nullptr;
    std::array<QPushButton*, 2> cmdSet{};
    QPushButton* cmdChangeID = nullptr;
    QPushButton* cmdReadAdd = nullptr;

    // Every text the layout put on a control, in the order it was built.
    std::vector<WindowText> texts;
};

// Client area of frmMain in twips, and the twips in one logical pixel.
inline constexpr int kClientWidthTwips = 9750;
inline constexpr int kClientHeightTwips = 7740;
inline constexpr int kTwipsPerPixel = 15;

// A length in twips as logical pixels, rounded to the nearest.
int TwipsToPixels(int twips);

// Builds every frame and control of frmMain into window at its place, with its
// caption or initial text, font, colour and tool tip, and sets the tab order.
// Wires nothing.
WindowWidgets BuildWindowLayout(QWidget& window);

// Sets every text of w again in the language now in use (after a change of
// the application's translators).
void RetranslateWindowLayout(const WindowWidgets& w);

}  // namespace tq::ui
