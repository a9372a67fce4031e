// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "link/port_listing.h"

namespace tq::link {

// ports.map, beside comm.set: the COM number of each serial adapter the
// program has seen, one line "COMn=<adapter>", where the adapter is its name
// in /dev/serial/by-id, or for one without a serial number its name in
// /dev/serial/by-path, or a device path (starting with '/'). People may edit
// it: a line written by hand pins an adapter to a number.
inline constexpr char kComNumbersFileName[] = "ports.map";

// New adapters get the lowest free number in this range: COM1 and COM2 are
// left to the built-in ports, and past COM16 the port list has no entry.
inline constexpr int kFirstAdapterComNumber = 3;
inline constexpr int kLastAdapterComNumber = 16;

class ComNumbersFile
{
public:
    struct Entry
    {
        int number = 0;
        QString adapter;
    };

    // A missing or unreadable file is an empty one; an unreadable one is then
    // never saved over.
    static ComNumbersFile Load(const QString& settingsDir);
    static ComNumbersFile Parse(const QByteArray& text);

    // The lines that say something, in file order. A line that cannot be
    // read, or names a number or adapter an earlier line already has, is
    // left out here but kept in the file.
    const std::vector<Entry>& Entries() const
    {
        return entries_;
    }
    const Entry* ForNumber(int n) const;

    // Adds a line at the end; the lines already there stay byte for byte.
    void Append(int number, const QString& adapter);
    QByteArray Text() const;
    // Replaces the file atomically; false when it could not be written.
    bool Save(const QString& settingsDir) const;

private:
    void Take(const QByteArray& line);

    QByteArray text_;
    std::vector<Entry> entries_;
    bool keepOut_ = false;
};

enum class ComVia
{
    Link,     // a COMn link beside comm.set
    Adapter,  // an adapter's line in ports.map
    BuiltIn,  // a built-in port QSerialPortInfo lists: /dev/ttyS(n-1)
    Default,  // nothing else has the number: /dev/ttyS(n-1)
    Remote,   // a ports.map line naming a line across the network
};

// What COMn reaches.
struct ComReach
{
    int number = 0;
    ComVia via = ComVia::Default;
    QString device;   // the path opening COMn opens, or the network address
    QString adapter;  // ComVia::Adapter: the adapter as ports.map names it
    // The listed port the number reaches, when it is there now.
    std::optional<ListedPort> port;
};

// The COM numbers as they are now. Lists the ports once; an adapter seen for
// the first time gets the lowest number from COM3 up that no link, no
// ports.map line and no listed built-in port has, and ports.map is rewritten
// with it. A number stays the adapter's across replugs, whatever ttyUSB it
// comes back as.
class ComNumbers
{
public:
    ComNumbers(QString settingsDir, const PortListing& listing);

    ComReach Reach(int n) const;

    // The adapters that got a number this time, and whether ports.map took them.
    const std::vector<ComNumbersFile::Entry>& NewlyNumbered() const
    {
        return added_;
    }
    bool Saved() const
    {
        return saved_;
    }

private:
    void Resolve();
    void Number();
    const ListedPort* Find(const QString& adapter) const;
    const ListedPort* FindDevice(const QString& path) const;

    QString settingsDir_;
    QString byIdDir_;
    QString byPathDir_;
    std::vector<ListedPort> ports_;
    ComNumbersFile file_;
    std::vector<ComNumbersFile::Entry> added_;
    // The present port each numbered adapter is; none where its name is
    // ambiguous now.
    std::map<int, const ListedPort*> resolved_;
    bool saved_ = true;
};

// How ports.map names this port, empty for a port that is no adapter; by its
// USB socket where it has no serial number or shares its by-id name with
// another of the `present` ports.
QString AdapterName(const ListedPort& port, const std::vector<ListedPort>& present);
QString AdapterName(const ListedPort& port);

// Whether another of the present adapters has this one's serial number (and
// make) or by-id name.
bool SharesItsName(const ListedPort& port, const std::vector<ListedPort>& present);

// Whether this user may open the device for reading and writing.
bool MayOpenDevice(const QString& device);

}  // namespace tq::link
