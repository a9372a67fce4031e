// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port_listing.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

namespace tq::link {

namespace {

// Each device some link in dir leads to, with the link's name. Where several
// links lead to one device the first by name is kept, so the choice does not
// depend on the order the folder happens to list them in.
QHash<QString, QString> LinkNamesByDevice(const QString& dir)
{
    QHash<QString, QString> names;
    // QDir::System lists symlinks, dangling ones too; the listing is sorted by name, so the first
    // link kept for a device is the first by name.
    const QFileInfoList links =
        QDir(dir).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        if (!link.isSymLink()) {
            continue;
        }
        // The whole link chain is resolved; a dangling link gives an empty path and is skipped.
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty() && !names.contains(device)) {
            names.insert(device, link.fileName());
        }
    }
    return names;
}

}  // namespace

// An empty `source` makes Ports fall back to AvailablePorts.
SystemPortListing::SystemPortListing(QString byIdDir, QString byPathDir, Source source)
    : byIdDir_(std::move(byIdDir)), byPathDir_(std::move(byPathDir)), source_(std::move(source))
{
}

std::vector<ListedPort> AvailablePorts()
{
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    std::vector<ListedPort> ports;
    ports.reserve(static_cast<std::size_t>(infos.size()));
    for (const QSerialPortInfo& info : infos) {
        ListedPort p;
        p.portName = info.portName();
        p.systemLocation = info.systemLocation();
        p.description = info.description();
        p.manufacturer = info.manufacturer();
        p.serialNumber = info.serialNumber();
        // The ids are set only when the port reports them, otherwise ListedPort's defaults stay.
        if (info.hasVendorIdentifier()) {
            p.vendorId = info.vendorIdentifier();
        }
        if (info.hasProductIdentifier()) {
            p.productId = info.productIdentifier();
        }
        ports.push_back(std::move(p));
    }
    return ports;
}

std::vector<ListedPort> SystemPortListing::Ports() const
{
    // Both directories are read again on every call, so the link names follow what is plugged in
    // now.
    std::vector<ListedPort> ports = source_ ? source_() : AvailablePorts();
    const QHash<QString, QString> byId = LinkNamesByDevice(byIdDir_);
    const QHash<QString, QString> byPath = LinkNamesByDevice(byPathDir_);
    for (ListedPort& p : ports) {
        // Canonicalized so it matches the keys, which are canonical link targets; if it cannot be
        // resolved, the raw location is looked up instead.
        const QString canonical = QFileInfo(p.systemLocation).canonicalFilePath();
        const QString device = canonical.isEmpty() ? p.systemLocation : canonical;
        // value() gives an empty name when no link leads to the device.
        p.byIdName = byId.value(device);
        p.usbPath = byPath.value(device);
    }
    return ports;
}

HeldPortListing::HeldPortListing(const PortListing& source) : source_(source) {}

HeldPortListing::~HeldPortListing()
{
    Release();
}

void HeldPortListing::Hold()
{
    const std::lock_guard lock(mutex_);
    // Holding twice is a no-op; the first listing stays.
    if (held_) {
        return;
    }
    held_ = true;
    kept_.reset();
    // The listing starts on another thread at once, so the first Ports call while held can take
    // its result instead of listing itself.
    coming_ = std::async(std::launch::async, [this] { return source_.Ports(); });
}

void HeldPortListing::Release()
{
    const std::lock_guard lock(mutex_);
    held_ = false;
    kept_.reset();
    if (coming_.valid()) {
        // Waits for a listing still running, so the task never outlives this object; Ports blocks
        // on the lock meanwhile.
        coming_.wait();
        coming_ = {};
    }
}

std::vector<ListedPort> HeldPortListing::Ports() const
{
    const std::lock_guard lock(mutex_);
    if (!held_) {
        // Not held: every call lists afresh.
        return source_.Ports();
    }
    if (!kept_) {
        // get() consumes the future, so later calls return this same kept copy until Release.
        kept_ = coming_.valid() ? coming_.get() : source_.Ports();
    }
    return *kept_;
}

const PortListing& DefaultPortListing()
{
    // Built on first use; C++ makes this initialization thread-safe.
    static const SystemPortListing listing;
    return listing;
}

}  // namespace tq::link
