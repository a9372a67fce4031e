// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>

class QAbstractSocket;

namespace tq::link {

// A serial line across the network, as ports.map and --port name it:
//   tcp://HOST:PORT      raw bytes over TCP (a device server's transparent
//                        mode, ser2net's raw mode); the line settings are the
//                        server's own
//   rfc2217://HOST:PORT  Telnet with the COM port control option: the line
//                        settings are set on the server
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
struct RemoteAddress
{
    enum class Kind
    {
        Tcp,
        Rfc2217,
    };
    Kind kind = Kind::Tcp;
    QString host;
    quint16 port = 0;

    // The address as written: "tcp://10.0.0.7:4001".
    QString Text() const;
};

// Whether `text` names a line across the network at all (it has a scheme
// with "//", or begins with "tcp:" or "rfc2217:" in any case);
// such a name that ParseRemoteAddress refuses is a mistake to report, not a
// device path.
bool NamesRemoteLine(const QString& text);

// The address `text` names; nothing for anything else, with the reason in
// `error` when `text` looks like an address but is not a usable one.
std::optional<RemoteAddress> ParseRemoteAddress(const QString& text, QString* error = nullptr);

// How long connecting (and, for rfc2217, the server's answer to the COM port
// option) may take before the line is given up.
inline constexpr int kRemoteConnectMs = 3000;

// Sets what makes a vanished server noticed within a few seconds: keep-alive
// probes after 1 s of silence, every second, three unanswered ones end the
// connection; data not acknowledged within 3 s ends it too. Also turns off
// Nagle's delay, since every request is one small write.
void TuneRemoteSocket(QAbstractSocket& socket);

// Acknowledges what has come at once instead of after the delayed-ACK pause.
// A server that answers a purge and then the reply sends two small segments;
// with Nagle's rule on its side the second one waits for our ACK of the
// first, which Linux delays by up to 40 ms once the connection looks
// interactive. Called after every read, since the kernel falls back to
// delaying.
void AcknowledgeNow(QAbstractSocket& socket);

}  // namespace tq::link
