// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/panel.h"

#include <array>

namespace tq::form {

namespace {

FieldRef Member(int index, Field first, Field second)
{
    // Index 0 and index 1 of a two-member field array map onto their enum values; any other index,
    // negative ones included, gives nullopt.
    if (index == 0) {
        return first;
    }
    if (index == 1) {
        return second;
    }
    return std::nullopt;
}

}  // namespace

QString FieldName(Field f)
{
    // The enum value is the index, so the entries must keep the order of Field.
    static const std::array<const char*, kFieldCount> names = {
        "Combo1",        "Combo2",         "txtStationID",   "txtFunID",      "txtStartID",
        "txtDataLength", "txtTimerSet",    "txtValue(0)",    "txtValue(1)",   "txtTAdj",
        "txtHAdj",       "txtsetValue(0)", "txtsetValue(1)", "txtSetID(0)",   "txtSetID(1)",
        "txtCommand",    "txtState",       "lblCounter",     "lblErrCounter",
    };
    // A value outside Field would index past the table, so only real enumerators may be passed.
    return QString::fromLatin1(names[static_cast<std::size_t>(f)]);
}

FieldRef txtValue(int i)
{
    return Member(i, Field::txtValue0, Field::txtValue1);
}

FieldRef txtsetValue(int k)
{
    return Member(k, Field::txtsetValue0, Field::txtsetValue1);
}

FieldRef txtSetID(int k)
{
    return Member(k, Field::txtSetID0, Field::txtSetID1);
}

QString AppTitle()
{
    // The title used by message boxes.
    return QStringLiteral("TQ2296E");
}

Panel::~Panel() = default;

WindowVariables& Panel::Var()
{
    return var_;
}

const WindowVariables& Panel::Var() const
{
    return var_;
}

QString Panel::Text(FieldRef f) const
{
    // An absent array member reads as empty text, which fails the number test in every handler
    // that checks it.
    return f ? Text(*f) : QString();
}

void Panel::SetText(FieldRef f, const QString& text)
{
    if (f) {
        // Writing through an absent member is dropped, as is a colour change below.
        SetText(*f, text);
    }
}

void Panel::MsgBox(const QString& text, const QString& title, MsgIcon icon)
{
    // Counted down also when the box is left by an exception.
    struct Open
    {
        int& count;
        explicit Open(int& c) : count(c)
        {
            ++count;
        }
        ~Open()
        {
            --count;
        }
        // Copying is forbidden so that every increment is matched by exactly one decrement.
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
    } open(var_.BoxesOpen);
    ShowMessage(text, title, icon);
}

void Panel::SetForeColor(FieldRef f, Rgb colour)
{
    if (f) {
        SetForeColor(*f, colour);
    }
}

void Panel::ShowNotConnected()
{
    // All three helpers go through ShowIndicator, which brings the chosen image to the front.
    ShowIndicator(Indicator::NotConnected);
}

void Panel::ShowBusy()
{
    ShowIndicator(Indicator::Busy);
}

void Panel::ShowConnected()
{
    ShowIndicator(Indicator::Connected);
}

QString InitialText(Field f)
{
    switch (f) {
        // The two list defaults are themselves list entries: "COM4" is entry 3 of Combo1 and
        // "19200" is entry 3 of Combo2.
        case Field::Combo1:
            return QStringLiteral("COM4");
        case Field::Combo2:
            return QStringLiteral("19200");
        case Field::txtStationID:
            return QStringLiteral("2");
        case Field::txtFunID:
            return QStringLiteral("3");
        case Field::txtStartID:
            return QStringLiteral("0");
        case Field::txtDataLength:
            return QStringLiteral("2");
        case Field::txtTimerSet:
            return QStringLiteral("1000");
        case Field::txtValue0:
        case Field::txtValue1:
        case Field::txtTAdj:
        case Field::txtHAdj:
        case Field::lblCounter:
        case Field::lblErrCounter:
            return QStringLiteral("0");
        case Field::txtsetValue0:
            return QStringLiteral("-80");
        case Field::txtsetValue1:
            return QStringLiteral("200");
        case Field::txtSetID0:
        case Field::txtSetID1:
            return QStringLiteral("1");
        case Field::txtCommand:
        case Field::txtState:
            return QString();
    }
    // Reached only for a value outside the named enumerators, since the switch names every Field.
    return QString();
}

int InitialListCount(List l)
{
    // Combo1 holds sixteen port names; Combo2 holds four rates.
    return l == List::Combo1 ? 16 : 4;
}

QString InitialListEntry(List l, int k)
{
    // A position outside the list gives empty text, matching ListEntry's rule for a position that
    // holds no entry.
    if (k < 0 || k >= InitialListCount(l)) {
        return QString();
    }
    if (l == List::Combo1) {
        // Entries count from 1: k = 0 gives "COM1" and k = 15 gives "COM16".
        return QStringLiteral("COM%1").arg(k + 1);
    }
    static const std::array<const char*, 4> rates = {"4800", "9600", "14400", "19200"};
    // The check above limits k to 0 ... 3 for this list, so it stays within the four rates.
    return QString::fromLatin1(rates[static_cast<std::size_t>(k)]);
}

}  // namespace tq::form
