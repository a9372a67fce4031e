// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <QString>

namespace tq::link {

// Where udev keeps its stable names of serial devices. Tests point these at
// folders of their own.
inline constexpr char kSerialByIdDir[] = "/dev/serial/by-id";
inline constexpr char kSerialByPathDir[] = "/dev/serial/by-path";

// One serial port as the system lists it, with the stable names udev gave it.
struct ListedPort
{
    QString portName;        // ttyUSB0
    QString systemLocation;  // /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serialNumber;
    int vendorId = -1;  // -1: none known
    int productId = -1;
    // The port's name in /dev/serial/by-id (serial number and interface), and
    // in /dev/serial/by-path (the USB socket); empty when udev gave none.
    QString byIdName;
    QString usbPath;
};

// The serial ports there are now.
class PortListing
{
public:
    virtual ~PortListing() = default;
    virtual std::vector<ListedPort> Ports() const = 0;
    // The folders the by-id and by-path names are in, for naming an adapter
    // that is not plugged in.
    virtual QString ByIdDir() const
    {
        return QString::fromLatin1(kSerialByIdDir);
    }
    virtual QString ByPathDir() const
    {
        return QString::fromLatin1(kSerialByPathDir);
    }
};

// The ports QSerialPortInfo finds, with their by-id and by-path names read
// from udev's folders of links.
class SystemPortListing final : public PortListing
{
public:
    // The ports without their by-id and by-path names.
    using Source = std::function<std::vector<ListedPort>()>;

    // An empty source means QSerialPortInfo::availablePorts().
    explicit SystemPortListing(QString byIdDir = QString::fromLatin1(kSerialByIdDir),
                               QString byPathDir = QString::fromLatin1(kSerialByPathDir),
                               Source source = {});

    std::vector<ListedPort> Ports() const override;

    QString ByIdDir() const override
    {
        return byIdDir_;
    }
    QString ByPathDir() const override
    {
        return byPathDir_;
    }

private:
    QString byIdDir_;
    QString byPathDir_;
    Source source_;
};

// QSerialPortInfo::availablePorts(), without by-id and by-path names.
std::vector<ListedPort> AvailablePorts();

// Another listing, whose ports are taken once while it is held and given to
// every caller until it is released; live again after that. The window's
// start-up asks three times within a few milliseconds (the port list's marks,
// the line's choice between serial and network, the serial port's device),
// and each time the system walks every tty in /sys for about 5 ms. Hold()
// starts that one walk on a thread of its own, so that it runs while the
// window is being built; the first caller waits for what it found.
class HeldPortListing final : public PortListing
{
public:
    explicit HeldPortListing(const PortListing& source);
    // Waits for a listing still under way.
    ~HeldPortListing() override;

    void Hold();
    void Release();

    std::vector<ListedPort> Ports() const override;
    QString ByIdDir() const override
    {
        return source_.ByIdDir();
    }
    QString ByPathDir() const override
    {
        return source_.ByPathDir();
    }

private:
    const PortListing& source_;
    mutable std::mutex mutex_;
    bool held_ = false;
    mutable std::optional<std::vector<ListedPort>> kept_;
    mutable std::future<std::vector<ListedPort>> coming_;
};

// The listing the program uses when nothing else is given.
const PortListing& DefaultPortListing();

}  // namespace tq::link
