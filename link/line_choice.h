// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "link/network_port.h"
#include "link/port.h"
#include "link/remote_address.h"
#include "link/request_line.h"
#include "link/serial_port.h"

namespace tq::link {

class PortListing;

// The one place where what a port name reaches decides the transport: a
// name with a scheme (tcp://, rfc2217://) is a line across the network,
// anything else a serial device. The window's port (LinePort) and the
// command line's (OpenRequestLine) both choose here.

// What a COM number's device, or --port, names.
struct LineTarget
{
    std::optional<RemoteAddress> remote;  // a line across the network
    QString device;                       // otherwise the serial device
    QString error;                        // a network name that is no usable address
};
LineTarget ChooseLine(const QString& name);

// MSComm1 for the window: COMn opens the serial device or the line across the
// network that it reaches (a ports.map line may name either), chosen anew at
// every open. Settings and handlers hold for both.
class LinePort final : public Port
{
public:
    explicit LinePort(QString programDir);  // with DefaultPortListing()
    // The listing must outlive the port.
    LinePort(QString programDir, const PortListing& listing);
    ~LinePort() override;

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

    // Whether the last open went across the network, and why it failed.
    bool Remote() const
    {
        return active_ == &network_;
    }
    QString OpenError() const;

private:
    Port& Active() const
    {
        return *active_;
    }

    const QString programDir_;
    const PortListing& listing_;
    SerialPort serial_;
    NetworkPort network_;
    Port* active_;
    QString openError_;
};

// Opens what --port names for the command line: `device` is a serial device
// path or a network address. `line` is set on a serial device and on an
// rfc2217 server; on a tcp:// line it cannot be, which `notes` then says.
// On failure `error` is the reason. A readable `stopFd` (-1: none) ends the
// connect to a network line at once, and every wait of the line after.
std::unique_ptr<RequestLine> OpenRequestLine(const QString& device, const LineSettings& line,
                                             QString* error, QStringList* notes, int stopFd = -1);

}  // namespace tq::link
