// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/telnet_com_port.h"

namespace tq::link {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kBinary = 0;
constexpr unsigned char kComPortOption = 44;
constexpr unsigned char kServerOffset = 100;

// Turns a list of command bytes into a QByteArray, one char per byte.
QByteArray Bytes(std::initializer_list<unsigned char> list)
{
    QByteArray out;
    for (const unsigned char c : list) {
        out.append(static_cast<char>(c));
    }
    return out;
}

// Frames one COM-PORT-OPTION sub-negotiation as IAC SB option command, then the value, then IAC
// SE. The value is escaped so that a 0xFF in it, such as a byte of a rate, is not taken for the
// IAC that ends the frame.
QByteArray Sub(unsigned char command, const QByteArray& value)
{
    return Bytes({kIac, kSb, kComPortOption, command}) + TelnetComPort::Escape(value) +
           Bytes({kIac, kSe});
}

QByteArray One(unsigned char value)
{
    return QByteArray(1, static_cast<char>(value));
}

}  // namespace

QByteArray TelnetComPort::Greeting()
{
    // Offers COM-PORT-OPTION, and BINARY in both directions: WILL for what we send, DO for what
    // the server sends.
    return Bytes({kIac, kWill, kComPortOption, kIac, kWill, kBinary, kIac, kDo, kBinary});
}

QByteArray TelnetComPort::LineCommands(const LineSettings& line)
{
    // The rate goes out as four bytes, most significant first; 9600 is 0x00002580, so 00 00 25 80.
    const auto rate = static_cast<quint32>(line.rate);
    QByteArray big;
    big.append(static_cast<char>((rate >> 24) & 0xFF));
    big.append(static_cast<char>((rate >> 16) & 0xFF));
    big.append(static_cast<char>((rate >> 8) & 0xFF));
    big.append(static_cast<char>(rate & 0xFF));
    // Parity codes for odd, even, mark and space; 'N' and any unknown letter give 1.
    unsigned char parity = 1;
    switch (line.parity) {
        case 'O':
            parity = 2;
            break;
        case 'E':
            parity = 3;
            break;
        case 'M':
            parity = 4;
            break;
        case 'S':
            parity = 5;
            break;
        default:
            parity = 1;
    }
    // Stop bits map 2 to 2 and 1.5 to 3; every other value, 1 included, gives 1.
    const unsigned char stop = line.stopBits == 2 ? 2 : line.stopBits == 1.5 ? 3 : 1;
    return Sub(kSetBaudRate, big) +
           Sub(kSetDataSize, One(static_cast<unsigned char>(line.dataBits))) +
           Sub(kSetParity, One(parity)) + Sub(kSetStopSize, One(stop)) +
           Sub(kSetControl, One(1));  // no flow control
}

QByteArray TelnetComPort::PurgeCommand(Purge which)
{
    return Sub(kPurgeData, One(which));
}

QByteArray TelnetComPort::Escape(const QByteArray& data)
{
    // Without any IAC byte there is nothing to double, so the input is returned as it is.
    if (!data.contains(static_cast<char>(kIac))) {
        return data;
    }
    QByteArray out;
    out.reserve(data.size() + 8);
    for (const char c : data) {
        out.append(c);
        if (static_cast<unsigned char>(c) == kIac) {
            out.append(c);
        }
    }
    return out;
}

// An empty result means both "never answered" and "answered with an empty value"; Answered tells
// the two apart.
QByteArray TelnetComPort::Answer(Command c) const
{
    const auto it = answers_.find(c);
    return it == answers_.end() ? QByteArray() : it->second;
}

// state_, verb_ and sub_ persist between calls, so a command cut across two chunks resumes where
// it stopped. `answer` must be non-null whenever a WILL or DO can arrive, since Negotiate appends
// to it.
QByteArray TelnetComPort::Feed(const QByteArray& in, QByteArray* answer)
{
    QByteArray data;
    data.reserve(in.size());
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        switch (state_) {
            case State::Data:
                if (c == kIac) {
                    state_ = State::Iac;
                } else {
                    data.append(ch);
                }
                break;
            case State::Iac:
                if (c == kIac) {
                    data.append(ch);  // a doubled IAC is a data byte 0xFF
                    state_ = State::Data;
                } else if (c >= kWill && c <= kDont) {
                    verb_ = c;
                    state_ = State::Verb;
                } else if (c == kSb) {
                    sub_.clear();
                    state_ = State::Sub;
                } else {
                    state_ = State::Data;  // NOP, GA, a stray SE: nothing to do
                }
                break;
            case State::Verb:
                // The byte after the verb is the option it concerns.
                Negotiate(verb_, c, answer);
                state_ = State::Data;
                break;
            case State::Sub:
                if (c == kIac) {
                    state_ = State::SubIac;
                } else {
                    sub_.append(ch);
                }
                break;
            case State::SubIac:
                if (c == kSe) {
                    EndSub();
                    state_ = State::Data;
                } else {
                    // A doubled IAC inside the sub-negotiation is a value byte;
                    // anything else there is malformed and taken as data of it.
                    sub_.append(ch);
                    state_ = State::Sub;
                }
                break;
        }
    }
    return data;
}

// DO BINARY and WILL BINARY get no reply because the Greeting already sent the matching WILL and
// DO. Any other option is refused once; the refused arrays keep a repeated request from drawing a
// second refusal. DONT for other options needs no reply, since none of them is on.
void TelnetComPort::Negotiate(unsigned char verb, unsigned char option, QByteArray* answer)
{
    switch (verb) {
        case kDo:
            if (option == kComPortOption) {
                comPort_ = Option::Accepted;
            } else if (option != kBinary && !refusedLocal_[option]) {
                refusedLocal_[option] = true;
                answer->append(Bytes({kIac, kWont, option}));
            }
            break;
        case kDont:
            if (option == kComPortOption) {
                comPort_ = Option::Refused;
            }
            break;
        case kWill:
            if (option != kBinary && !refusedRemote_[option]) {
                refusedRemote_[option] = true;
                answer->append(Bytes({kIac, kDont, option}));
            }
            break;
        default:  // WONT: the server keeps an option off, which needs no answer
            break;
    }
}

void TelnetComPort::EndSub()
{
    // sub_ holds the option byte, then the command code, then the value. Only codes above
    // kServerOffset are server answers; for example, 101 files the value under kSetBaudRate. A
    // repeated answer overwrites the earlier one.
    if (sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != kComPortOption) {
        return;  // another option's sub-negotiation: not ours
    }
    const int code = static_cast<unsigned char>(sub_[1]);
    if (code > kServerOffset) {
        answers_[code - kServerOffset] = sub_.mid(2);
    }
}

}  // namespace tq::link
