// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QString>

#include "link/port.h"
#include "link/remote_address.h"

namespace tq::link {

// MSComm1 on a serial line across the network: tcp:// (raw bytes) or
// rfc2217:// (Telnet with COM port control), through QTcpSocket and the Qt
// event loop of the thread it lives on. It behaves as SerialPort does: the
// same events, receive threshold, flushes and stamped traffic; a connection
// that drops (server stopped, network gone, keep-alive unanswered) reads
// closed at once and raises ComEvent::DeviceLost, and opening again connects
// again.
//
// Opening connects and, for rfc2217, negotiates and sets the line, waiting at
// most kRemoteConnectMs; it fails when the server cannot be reached, refuses
// the COM port option or does not answer it. Settings on a tcp:// line are
// kept but reach nothing: the rate is the server's.
class NetworkPort final : public Port
{
public:
    NetworkPort();
    ~NetworkPort() override;

    // The remote end the next open connects to.
    void SetAddress(const RemoteAddress& address);
    RemoteAddress Address() const;
    // Why the last open failed, in a few words ("Connection refused").
    QString OpenError() const;

    bool SetCommPort(int n) override;
    int CommPort() const override;
    bool SetSettings(const QString& settings) override;
    QString Settings() const override;
    bool PortOpen() const override;
    bool SetPortOpen(bool open) override;
    void SetInputMode(ComInputMode mode) override;
    ComInputMode InputMode() const override;
    void SetInputLen(int n) override;
    int InBufferCount() const override;
    void SetInBufferCount(int n) override;
    int OutBufferCount() const override;
    void SetOutBufferCount(int n) override;
    void SetRThreshold(int n) override;
    int RThreshold() const override;
    void SetSThreshold(int n) override;
    bool Output(const QByteArray& bytes) override;
    QByteArray Input() override;
    ComEvent CommEvent() const override;

private:
    class Impl;
    std::unique_ptr<Impl> d_;
};

// Whether the servers behind remote COM numbers answer, for the port list's
// tool tips: a connection is made and closed at once, on the event loop,
// never waiting. A server that allows one client at a time is left alone
// while the tool itself holds it (the caller does not ask then).
class RemoteProbe
{
public:
    struct Result
    {
        bool answered = false;
        QString why;  // why not, in a few words
    };
    RemoteProbe();
    ~RemoteProbe();
    RemoteProbe(const RemoteProbe&) = delete;
    RemoteProbe& operator=(const RemoteProbe&) = delete;

    // Starts a check unless one for that address runs; `done` is called on
    // the event thread when it is known, at most kRemoteConnectMs later.
    void Check(const RemoteAddress& address, std::function<void(const Result&)> done);

private:
    class Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tq::link
