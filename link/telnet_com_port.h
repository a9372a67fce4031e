// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <map>

#include <QByteArray>

#include "link/port.h"

namespace tq::link {

// The client side of Telnet with the COM port control option (RFC 2217), as
// far as a Modbus master needs it: offer the option, set the line (rate, data
// bits, parity, stop bits, no flow control), purge the server's buffers, and
// carry data with IAC doubled both ways. Pure bytes, no socket: the network
// line feeds it what arrives and writes what it returns.
//
// Negotiation: the client offers WILL COM-PORT-OPTION and BINARY both ways
// (so that no CR NUL rewriting touches the frames) and refuses every other
// option the server asks for, once per option, so that two peers refusing
// each other never loop. The server's answers to the SET-* commands are
// recorded but never needed: ser2net on a pseudo-terminal does not answer
// SET-CONTROL (there are no modem lines), and a client waiting for it hangs.
class TelnetComPort
{
public:
    enum class Option
    {
        Pending,  // no answer yet
        Accepted,
        Refused,
    };

    // COM-PORT-OPTION commands, client to server (the server answers each
    // with the code plus 100).
    enum Command : unsigned char
    {
        kSetBaudRate = 1,
        kSetDataSize = 2,
        kSetParity = 3,
        kSetStopSize = 4,
        kSetControl = 5,
        kPurgeData = 12,
    };
    // Which buffer PURGE-DATA empties, seen from the server.
    enum Purge : unsigned char
    {
        kPurgeReceived = 1,  // what the device sent, not yet passed on
        kPurgeToSend = 2,    // what we sent, not yet on the line
        kPurgeBoth = 3,
    };

    // What the client says first.
    static QByteArray Greeting();
    // The line settings as SET-* commands, and no flow control.
    static QByteArray LineCommands(const LineSettings& line);
    static QByteArray PurgeCommand(Purge which);
    // Data as it goes on the Telnet stream.
    static QByteArray Escape(const QByteArray& data);

    // Takes bytes from the server (in chunks as they come: a command may be
    // split anywhere). Returns the data bytes in them; what the client must
    // answer to the server's requests is appended to `answer`.
    QByteArray Feed(const QByteArray& in, QByteArray* answer);

    Option ComPortOption() const
    {
        return comPort_;
    }
    // Whether the server has answered this command since the last Reset.
    bool Answered(Command c) const
    {
        return answers_.count(c) != 0;
    }
    // The value of the server's answer (the rate it set, say), big-endian.
    QByteArray Answer(Command c) const;
    void ForgetAnswers()
    {
        answers_.clear();
    }

private:
    enum class State
    {
        Data,
        Iac,
        Verb,  // WILL/WONT/DO/DONT, the option byte comes next
        Sub,
        SubIac,
    };
    void Negotiate(unsigned char verb, unsigned char option, QByteArray* answer);
    void EndSub();

    State state_ = State::Data;
    unsigned char verb_ = 0;
    QByteArray sub_;
    Option comPort_ = Option::Pending;
    std::map<int, QByteArray> answers_;
    // The options already refused, so that each is refused once.
    std::array<bool, 256> refusedLocal_{};
    std::array<bool, 256> refusedRemote_{};
};

}  // namespace tq::link
