// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/line_choice.h"

#include "link/blocking_line.h"
#include "link/com_numbers.h"
#include "link/network_line.h"
#include "link/port_listing.h"

namespace tq::link {

LineTarget ChooseLine(const QString& name)
{
    LineTarget t;
    // A name with a network scheme is parsed, and a parse failure lands in t.error with device
    // left empty; any other name passes through as the device unchecked.
    if (NamesRemoteLine(name)) {
        t.remote = ParseRemoteAddress(name, &t.error);
    } else {
        t.device = name;
    }
    return t;
}

LinePort::LinePort(QString programDir) : LinePort(std::move(programDir), DefaultPortListing()) {}

LinePort::LinePort(QString programDir, const PortListing& listing)
    : programDir_(programDir), listing_(listing), serial_(programDir, listing), active_(&serial_)
{
    // Both ports get handlers once, but each forwards only while it is the active one, checked at
    // call time, because active_ may switch at every open.
    for (Port* p : {static_cast<Port*>(&serial_), static_cast<Port*>(&network_)}) {
        p->SetOnComm([this, p] {
            if (p == active_) {
                RaiseOnComm();
            }
        });
        p->SetOnTraffic([this, p](const TrafficEvent& e) {
            if (p == active_) {
                RaiseTraffic(e);
            }
        });
    }
}

LinePort::~LinePort() = default;

// Every setter reaches both: the closed one keeps the value for its next open.
bool LinePort::SetCommPort(int n)
{
    // While open the number cannot change; asking for the current one passes, so e.g.
    // SetCommPort(3) on an open COM3 is true.
    if (PortOpen() && n != CommPort()) {
        return false;
    }
    // The network port is only given the number when the serial port took it.
    return serial_.SetCommPort(n) && network_.SetCommPort(n);
}

int LinePort::CommPort() const
{
    return serial_.CommPort();
}

bool LinePort::SetSettings(const QString& settings)
{
    // The active port judges the string; the other only keeps it for a later open on its
    // transport, so its result is ignored.
    if (!Active().SetSettings(settings)) {
        return false;
    }
    Port& other = Remote() ? static_cast<Port&>(serial_) : static_cast<Port&>(network_);
    other.SetSettings(settings);
    return true;
}

QString LinePort::Settings() const
{
    return Active().Settings();
}

bool LinePort::PortOpen() const
{
    return Active().PortOpen();
}

bool LinePort::SetPortOpen(bool open)
{
    // Closing closes both ports whatever is active, and never fails.
    if (!open) {
        serial_.SetPortOpen(false);
        network_.SetPortOpen(false);
        return true;
    }
    if (PortOpen()) {
        return true;
    }
    openError_.clear();
    // Built anew at each open: the ports are listed again and a newly seen adapter may be
    // numbered, so a replug or an edited ports.map counts at the next open.
    const ComReach reach = ComNumbers(programDir_, listing_).Reach(CommPort());
    const LineTarget target = ChooseLine(reach.device);
    if (!target.error.isEmpty()) {
        openError_ = target.error;
        // The network port is made active so that Remote() is true and OpenError() gives the bad
        // address.
        active_ = &network_;
        return false;
    }
    if (target.remote) {
        active_ = &network_;
        network_.SetAddress(*target.remote);
        const bool ok = network_.SetPortOpen(true);
        openError_ = network_.OpenError();
        return ok;
    }
    active_ = &serial_;
    return serial_.SetPortOpen(true);
}

QString LinePort::OpenError() const
{
    return openError_;
}

void LinePort::SetInputMode(ComInputMode mode)
{
    serial_.SetInputMode(mode);
    network_.SetInputMode(mode);
}

ComInputMode LinePort::InputMode() const
{
    return Active().InputMode();
}

void LinePort::SetInputLen(int n)
{
    serial_.SetInputLen(n);
    network_.SetInputLen(n);
}

int LinePort::InBufferCount() const
{
    return Active().InBufferCount();
}

void LinePort::SetInBufferCount(int n)
{
    Active().SetInBufferCount(n);
}

int LinePort::OutBufferCount() const
{
    return Active().OutBufferCount();
}

void LinePort::SetOutBufferCount(int n)
{
    Active().SetOutBufferCount(n);
}

void LinePort::SetRThreshold(int n)
{
    serial_.SetRThreshold(n);
    network_.SetRThreshold(n);
}

int LinePort::RThreshold() const
{
    return Active().RThreshold();
}

void LinePort::SetSThreshold(int n)
{
    serial_.SetSThreshold(n);
    network_.SetSThreshold(n);
}

bool LinePort::Output(const QByteArray& bytes)
{
    return Active().Output(bytes);
}

QByteArray LinePort::Input()
{
    return Active().Input();
}

ComEvent LinePort::CommEvent() const
{
    return Active().CommEvent();
}

std::unique_ptr<RequestLine> OpenRequestLine(const QString& device, const LineSettings& line,
                                             QString* error, QStringList* notes, int stopFd)
{
    // The command line chooses its transport by the same rule as the window.
    const LineTarget target = ChooseLine(device);
    if (!target.error.isEmpty()) {
        *error = target.error;
        return nullptr;
    }
    if (target.remote) {
        // Only a raw TCP line gets the note; an rfc2217 server is sent the rate during setup.
        if (target.remote->kind == RemoteAddress::Kind::Tcp && notes) {
            notes->append(QStringLiteral("%1 is a raw TCP line: its speed is the server's, "
                                         "%2 baud is not set there")
                              .arg(target.remote->Text())
                              .arg(line.rate));
        }
        auto network = std::make_unique<NetworkLine>();
        // The stop descriptor is set before Open so that it can cut the connect short as well as
        // later waits.
        network->SetStopFd(stopFd);
        QString why;
        if (!network->Open(*target.remote, line, &why)) {
            *error = QStringLiteral("cannot reach %1: %2").arg(target.remote->Text(), why);
            return nullptr;
        }
        return network;
    }
    auto serial = std::make_unique<BlockingLine>();
    serial->SetStopFd(stopFd);
    if (!serial->Open(target.device, line.rate, error)) {
        return nullptr;
    }
    return serial;
}

}  // namespace tq::link
