// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "form/window_variables.h"

namespace tq::form {

// The named text fields and labels of frmMain. Members of a field array carry
// their index in the name (txtValue0 is txtValue(0)).
enum class Field
{
    Combo1,  // edit text of the port list
    Combo2,  // edit text of the baud-rate list
    txtStationID,
    txtFunID,
    txtStartID,
    txtDataLength,
    txtTimerSet,
    txtValue0,
    txtValue1,
    txtTAdj,
    txtHAdj,
    txtsetValue0,
    txtsetValue1,
    txtSetID0,
    txtSetID1,
    txtCommand,
    txtState,
    lblCounter,
    lblErrCounter,
};

inline constexpr int kFieldCount = static_cast<int>(Field::lblErrCounter) + 1;

// The object name a field carries in the window ("txtValue(0)" for txtValue0).
QString FieldName(Field f);

// Field arrays. An index with no field names nothing (std::nullopt); reading
// such a field gives empty text and writing to it does nothing.
using FieldRef = std::optional<Field>;
FieldRef txtValue(int i);
FieldRef txtsetValue(int k);
FieldRef txtSetID(int k);

enum class List
{
    Combo1,
    Combo2,
};

// The link indicator: three stacked images, one in front at a time.
enum class Indicator
{
    NotConnected,  // imgNotConnected, red
    Busy,          // ImgYellow
    Connected,     // imgConnected, green
};

enum class MsgIcon
{
    None,
    Warning,
};

// Foreground colours, as 0xRRGGBB.
using Rgb = std::uint32_t;
inline constexpr Rgb kBlack = 0x000000;

// Title of a message box that is given none.
QString AppTitle();

// The panel: every field the handlers read and write, the window variables,
// the two lists, the indicator, the timer and the message box. The window is
// one implementation, the in-memory panel of the tests another.
class Panel
{
public:
    virtual ~Panel();

    WindowVariables& Var();
    const WindowVariables& Var() const;

    virtual QString Text(Field f) const = 0;
    virtual void SetText(Field f, const QString& text) = 0;
    QString Text(FieldRef f) const;
    void SetText(FieldRef f, const QString& text);

    // Foreground colour of the reading fields txtValue(0) and txtValue(1).
    virtual Rgb ForeColor(Field f) const = 0;
    virtual void SetForeColor(Field f, Rgb colour) = 0;
    void SetForeColor(FieldRef f, Rgb colour);

    virtual int ListCount(List l) const = 0;
    // Entry k's text; empty for a position that holds no entry.
    virtual QString ListEntry(List l, int k) const = 0;
    // The selected position, -1 when none is selected.
    virtual int ListIndex(List l) const = 0;
    // Selects entry k (its text becomes the edit text); -1 selects none. Runs
    // no handler: a caller that wants port selection runs it itself.
    virtual void SetListIndex(List l, int k) = 0;

    virtual void ShowIndicator(Indicator state) = 0;
    virtual Indicator CurrentIndicator() const = 0;
    void ShowNotConnected();
    void ShowBusy();
    void ShowConnected();

    // Modal text with an OK button; returns when the operator has closed it.
    // An empty title stands for AppTitle(). Var().BoxesOpen counts it as open
    // meanwhile, so that polling drops the ticks that fall due inside it.
    void MsgBox(const QString& text, const QString& title = QString(),
                MsgIcon icon = MsgIcon::None);

    // Timer2, the periodic polling timer, in milliseconds.
    virtual void SetTimerInterval(int ms) = 0;
    virtual int TimerInterval() const = 0;
    virtual void SetTimerEnabled(bool on) = 0;
    virtual bool TimerEnabled() const = 0;

protected:
    // Shows one message box and returns when it has been closed.
    virtual void ShowMessage(const QString& text, const QString& title, MsgIcon icon) = 0;

private:
    WindowVariables var_;
};

// Initial text of every field, as the window first shows it.
QString InitialText(Field f);
// The entries of the two lists ("COM1" ... "COM16"; "4800" ... "19200").
int InitialListCount(List l);
QString InitialListEntry(List l, int k);

}  // namespace tq::form
