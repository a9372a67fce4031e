// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QString>

#include "link/port.h"

class QSerialPort;

namespace tq::link {

class PortListing;

// MSComm1 on a real serial device, through QSerialPort and the Qt event loop
// of the thread it lives on. COMn is reached through a link named "COMn" in
// the program's directory when there is one (ln -s /dev/ttyUSB0 COM5), else
// through the adapter ports.map gives that number (ComNumbers), else
// /dev/ttyS(n-1); on Windows COMn is used as it is. The path is resolved when
// the port opens, from the ports the listing shows then.
//
// OnComm handlers run from the event loop and may do anything with the port
// (read, flush, change the threshold, close and re-open it, run a nested event
// loop) except destroy it. Events are not nested: what arrives while a handler
// runs is delivered after it returns. A vanished device reads closed at once
// and raises ComEvent::DeviceLost; a break, framing or parity error raises
// ComEvent::Break, ComEvent::Frame or ComEvent::RxParity (POSIX: via PARMRK).
class SerialPort final : public Port
{
public:
    explicit SerialPort(QString programDir);  // with DefaultPortListing()
    // The listing must outlive the port.
    SerialPort(QString programDir, const PortListing& listing);
    ~SerialPort() override;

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

    // The device path COMn reaches from this program directory, as it would
    // open now.
    QString DevicePath(int n) const;

private:
    class Impl;
    std::unique_ptr<Impl> d_;
};

// The device COMn reaches: programDir/COMn when that exists (a link to the
// real device), otherwise the platform's own name for COMn.
QString ComDevicePath(const QString& programDir, int n);

}  // namespace tq::link
