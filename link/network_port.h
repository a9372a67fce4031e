// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

}  // namespace tq::link
