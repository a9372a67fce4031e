// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include <QString>

#include "link/port_listing.h"
#include "tests/support/layer_names.h"

namespace tq::test {

// A port listing the test sets by hand: the ports, as QSerialPortInfo and
// udev would report them, and the folders their by-id and by-path names are in.
class FakePortListing final : public PortListing
{
public:
    std::vector<ListedPort> Ports() const override
    {
        return ports;
    }
    QString ByIdDir() const override
    {
        return byIdDir;
    }
    QString ByPathDir() const override
    {
        return byPathDir;
    }

    std::vector<ListedPort> ports;
    QString byIdDir = QString::fromLatin1(kSerialByIdDir);
    QString byPathDir = QString::fromLatin1(kSerialByPathDir);
};

// A USB adapter on /dev/<tty> in USB socket `socket` (1, 2, ...). With a
// serial number udev names it by that; without, adapters of one make share a
// by-id name and only the socket tells them apart.
inline ListedPort UsbAdapter(const QString& tty, const QString& serial, int socket)
{
    ListedPort p;
    p.portName = tty;
    p.systemLocation = QStringLiteral("/dev/") + tty;
    p.description = QStringLiteral("FT232R USB UART");
    p.manufacturer = QStringLiteral("FTDI");
    p.serialNumber = serial;
    p.vendorId = 0x0403;
    p.productId = 0x6001;
    p.byIdName = serial.isEmpty()
                     ? QStringLiteral("usb-FTDI_FT232R_USB_UART-if00-port0")
                     : QStringLiteral("usb-FTDI_FT232R_USB_UART_%1-if00-port0").arg(serial);
    p.usbPath = QStringLiteral("pci-0000:00:14.0-usb-0:%1:1.0-port0").arg(socket);
    return p;
}

// A built-in UART QSerialPortInfo lists: /dev/ttyS<k>.
inline ListedPort BuiltInPort(int k)
{
    ListedPort p;
    p.portName = QStringLiteral("ttyS%1").arg(k);
    p.systemLocation = QStringLiteral("/dev/") + p.portName;
    return p;
}

}  // namespace tq::test
