// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/outcome.h"

namespace tq::cli {

// Any value not matched by a case, Fault among them, reaches the one final return, so the switch
// names every State except Fault and Fault shares the fallback.
QString StateName(State state)
{
    switch (state) {
        case State::Ok:
            return QStringLiteral("ok");
        case State::NoReply:
            return QStringLiteral("no_reply");
        case State::Crc:
            return QStringLiteral("crc");
        case State::Short:
            return QStringLiteral("short");
        case State::Exception:
            return QStringLiteral("exception");
        case State::Fault:
            break;
    }
    return QStringLiteral("fault");
}

State StateOf(protocol::ReplyCheck check, bool lost)
{
    using protocol::ReplyCheck;
    // A lost device overrides every check but Intact, so a timeout or a bad CRC after the device
    // went away counts as a fault. An intact reply still counts as Ok even when `lost` is set.
    if (lost && check != ReplyCheck::Intact) {
        return State::Fault;
    }
    switch (check) {
        case ReplyCheck::Intact:
            return State::Ok;
        case ReplyCheck::None:
            return State::NoReply;
        case ReplyCheck::Incomplete:
            return State::Short;
        case ReplyCheck::BadCrc:
            return State::Crc;
        case ReplyCheck::Exception:
            return State::Exception;
        // A reply from another address or to another function counts as Fault.
        case ReplyCheck::WrongAddress:
        case ReplyCheck::WrongFunction:
            break;
    }
    return State::Fault;
}

// The failures array has no slot for Ok, so a State's slot is its enum value minus one. This
// relies on Ok being first and the other five following in order: Crc (2) lands in failures[1],
// Fault (5) in failures[4].
void LineCounters::Count(State attempt)
{
    ++requests;
    if (attempt != State::Ok) {
        ++failures[static_cast<std::size_t>(attempt) - 1];
    }
}

quint64 LineCounters::Failures(State state) const
{
    // Ok has no slot, so it always answers 0 rather than reading failures[-1].
    return state == State::Ok ? 0 : failures[static_cast<std::size_t>(state) - 1];
}

QString ExceptionName(std::uint8_t code)
{
    switch (code) {
        case 1:
            return QStringLiteral("illegal function");
        case 2:
            return QStringLiteral("illegal data address");
        case 3:
            return QStringLiteral("illegal data value");
        case 4:
            return QStringLiteral("server device failure");
        case 5:
            return QStringLiteral("acknowledge");
        case 6:
            return QStringLiteral("server device busy");
        case 8:
            return QStringLiteral("memory parity error");
        case 10:
            return QStringLiteral("gateway path unavailable");
        case 11:
            return QStringLiteral("gateway target device failed to respond");
        default:
            break;
    }
    return QStringLiteral("exception %1").arg(code);
}

QString ExceptionText(std::uint8_t code)
{
    // An unknown code is found by comparing ExceptionName's fallback text with the plain numbered
    // form. For code 7 both read "exception 7", so that text stands alone; code 2 gives "illegal
    // data address (exception 2)".
    const QString number = QStringLiteral("exception %1").arg(code);
    const QString name = ExceptionName(code);
    return name == number ? number : QStringLiteral("%1 (%2)").arg(name, number);
}

}  // namespace tq::cli
