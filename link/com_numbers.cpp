// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/com_numbers.h"

#include <algorithm>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>

#include "link/remote_address.h"
#include "link/serial_port.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tq::link {

namespace {

constexpr int kLastComNumber = 255;
// How long numbering waits for another program that holds ports.map's lock.
constexpr int kLockWaitMs = 2000;

// What a new file starts with, so that whoever opens it knows what it is.
constexpr char kHeader[] =
    "# COM numbers of serial adapters, kept by the TQ2296E tool.\n"
    "# One line COMn=<adapter>: its name in /dev/serial/by-id, or in /dev/serial/by-path\n"
    "# for an adapter without a serial number, or a device path such as /dev/ttyUSB0.\n"
    "# Change a number here to pin an adapter to it; a COMn link beside comm.set wins.\n";

QString FilePath(const QString& settingsDir)
{
    return QDir(settingsDir).filePath(QString::fromLatin1(kComNumbersFileName));
}

QString Canonical(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The built-in port /dev/ttyS(n-1) is COMn.
int BuiltInNumber(const ListedPort& port)
{
    static const QRegularExpression ttyS(QStringLiteral("^/dev/ttyS(\\d+)$"));
    const QRegularExpressionMatch m = ttyS.match(port.systemLocation);
    if (!m.hasMatch()) {
        return 0;
    }
    bool ok = false;
    const int k = m.captured(1).toInt(&ok);
    return ok && k < kLastComNumber ? k + 1 : 0;
}

// ttyUSB0 before ttyUSB1 before ttyUSB10, whatever order the system lists them in.
bool DeviceOrder(const ListedPort* a, const ListedPort* b)
{
    const QString& x = a->systemLocation;
    const QString& y = b->systemLocation;
    if (x.size() != y.size()) {
        return x.size() < y.size();
    }
    return x < y;
}

}  // namespace

ComNumbersFile ComNumbersFile::Load(const QString& settingsDir)
{
    const QString path = FilePath(settingsDir);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ComNumbersFile none;
        // What is there but cannot be read is not replaced by what can be said now.
        const QFileInfo info(path);
        none.keepOut_ = info.exists() || info.isSymLink();
        return none;
    }
    return Parse(file.readAll());
}

ComNumbersFile ComNumbersFile::Parse(const QByteArray& text)
{
    ComNumbersFile f;
    f.text_ = text;
    for (const QByteArray& line : text.split('\n')) {
        f.Take(line);
    }
    return f;
}

void ComNumbersFile::Take(const QByteArray& raw)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*COM(\\d{1,3})\\s*=\\s*(\\S(?:.*\\S)?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(QString::fromUtf8(raw));
    if (!m.hasMatch()) {
        return;  // a comment, a blank line or something unreadable
    }
    const int n = m.captured(1).toInt();
    const QString adapter = m.captured(2);
    if (n < 1 || n > kLastComNumber || ForNumber(n) != nullptr) {
        return;
    }
    const bool named = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.adapter == adapter; });
    if (!named) {
        entries_.push_back({n, adapter});
    }
}

const ComNumbersFile::Entry* ComNumbersFile::ForNumber(int n) const
{
    for (const Entry& e : entries_) {
        if (e.number == n) {
            return &e;
        }
    }
    return nullptr;
}

void ComNumbersFile::Append(int number, const QString& adapter)
{
    if (text_.isEmpty()) {
        text_ = kHeader;
    } else if (!text_.endsWith('\n')) {
        text_ += '\n';
    }
    const QByteArray line = QStringLiteral("COM%1=%2").arg(number).arg(adapter).toUtf8();
    text_ += line + '\n';
    Take(line);
}

QByteArray ComNumbersFile::Text() const
{
    return text_;
}

bool ComNumbersFile::Save(const QString& settingsDir) const
{
    if (keepOut_) {
        return false;
    }
    QSaveFile file(FilePath(settingsDir));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (file.write(text_) != text_.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString AdapterName(const ListedPort& port)
{
    return AdapterName(port, {});
}

namespace {

bool IsAdapter(const ListedPort& p)
{
    return !p.portName.startsWith(QStringLiteral("ttyS"));
}

// Two adapters of one make with one serial number: cheap adapters share it.
bool SameSerial(const ListedPort& a, const ListedPort& b)
{
    return !a.serialNumber.isEmpty() && a.serialNumber == b.serialNumber &&
           a.vendorId == b.vendorId && a.productId == b.productId;
}

}  // namespace

bool SharesItsName(const ListedPort& port, const std::vector<ListedPort>& present)
{
    return std::any_of(present.begin(), present.end(), [&](const ListedPort& other) {
        return &other != &port && other.systemLocation != port.systemLocation && IsAdapter(other) &&
               (SameSerial(port, other) ||
                (!port.byIdName.isEmpty() && port.byIdName == other.byIdName));
    });
}

QString AdapterName(const ListedPort& port, const std::vector<ListedPort>& present)
{
    if (!IsAdapter(port)) {
        return QString();
    }
    // Adapters without serial numbers, or sharing one, have one by-id name
    // between them (udev keeps one link, for whichever came last), so the
    // USB socket tells them apart.
    if ((port.serialNumber.isEmpty() || SharesItsName(port, present)) && !port.usbPath.isEmpty()) {
        return port.usbPath;
    }
    if (!port.byIdName.isEmpty()) {
        return port.byIdName;
    }
    if (!port.usbPath.isEmpty()) {
        return port.usbPath;
    }
    // Without udev's links the device name is all there is.
    if (port.portName.startsWith(QStringLiteral("ttyUSB")) ||
        port.portName.startsWith(QStringLiteral("ttyACM"))) {
        return port.systemLocation;
    }
    return QString();
}

ComNumbers::ComNumbers(QString settingsDir, const PortListing& listing)
    : settingsDir_(std::move(settingsDir)),
      byIdDir_(listing.ByIdDir()),
      byPathDir_(listing.ByPathDir())
{
#ifndef Q_OS_WIN
    ports_ = listing.Ports();
    file_ = ComNumbersFile::Load(settingsDir_);

    Resolve();
    Number();
    if (!added_.empty()) {
        // Two programs numbering at once (the window and the command line)
        // would each save what they loaded plus their own line, the last
        // dropping the other's: numbering and saving happen under a lock
        // file beside ports.map, from the file as it is then.
        QLockFile lock(FilePath(settingsDir_) + QStringLiteral(".lock"));
        if (lock.tryLock(kLockWaitMs)) {
            file_ = ComNumbersFile::Load(settingsDir_);
            resolved_.clear();
            added_.clear();
            Resolve();
            Number();
            if (!added_.empty()) {
                saved_ = file_.Save(settingsDir_);
            }
        } else {
            saved_ = false;
        }
    }
#else
    Q_UNUSED(listing);
#endif
}

// Gives each adapter no line of ports.map reaches the lowest free number,
// in file_ (not saved here).
void ComNumbers::Number()
{
    std::set<int> taken;
    for (const ComNumbersFile::Entry& e : file_.Entries()) {
        taken.insert(e.number);
    }
    for (const ListedPort& p : ports_) {
        if (const int n = BuiltInNumber(p)) {
            taken.insert(n);
        }
    }
    for (int n = kFirstAdapterComNumber; n <= kLastAdapterComNumber; ++n) {
        if (ComDevicePath(settingsDir_, n) != ComDevicePath(QString(), n)) {
            taken.insert(n);  // a link
        }
    }

    std::vector<const ListedPort*> unnumbered;
    for (const ListedPort& p : ports_) {
        const QString name = AdapterName(p, ports_);
        if (name.isEmpty()) {
            continue;
        }
        const bool known = std::any_of(resolved_.begin(), resolved_.end(),
                                       [&](const auto& r) { return r.second == &p; });
        if (!known) {
            unnumbered.push_back(&p);
        }
    }
    std::sort(unnumbered.begin(), unnumbered.end(), DeviceOrder);
    int next = kFirstAdapterComNumber;
    for (const ListedPort* p : unnumbered) {
        while (next <= kLastAdapterComNumber && taken.count(next) != 0) {
            ++next;
        }
        if (next > kLastAdapterComNumber) {
            break;  // no number left: the adapter is reached only by a link or a line
        }
        const QString name = AdapterName(*p, ports_);
        file_.Append(next, name);
        added_.push_back({next, name});
        resolved_[next] = p;
        taken.insert(next);
    }
}

// Which present port each line of ports.map reaches, no port by two
// numbers. A by-id name two present adapters share (udev's one link leads to
// either, which may change between boots) reaches the one of them no socket's
// line has taken, or none where that is not one alone.
void ComNumbers::Resolve()
{
    std::vector<const ComNumbersFile::Entry*> shared;
    const auto claimed = [&](const ListedPort* p) {
        return std::any_of(resolved_.begin(), resolved_.end(),
                           [&](const auto& r) { return r.second == p; });
    };
    for (const ComNumbersFile::Entry& e : file_.Entries()) {
        const ListedPort* p = Find(e.adapter);
        if (!p) {
            continue;
        }
        const bool byId = !e.adapter.startsWith(QLatin1Char('/')) && p->byIdName == e.adapter &&
                          p->usbPath != e.adapter;
        if (byId && SharesItsName(*p, ports_)) {
            shared.push_back(&e);
        } else if (!claimed(p)) {
            resolved_[e.number] = p;
        }
    }
    for (const ComNumbersFile::Entry* e : shared) {
        const ListedPort* linked = Find(e->adapter);
        const ListedPort* only = nullptr;
        int left = 0;
        for (const ListedPort& p : ports_) {
            if ((&p == linked || SharesItsName(p, ports_)) &&
                (&p == linked || SameSerial(p, *linked) || p.byIdName == e->adapter) &&
                !claimed(&p)) {
                only = &p;
                ++left;
            }
        }
        resolved_[e->number] = left == 1 ? only : nullptr;
    }
}

const ListedPort* ComNumbers::Find(const QString& adapter) const
{
    if (adapter.startsWith(QLatin1Char('/'))) {
        return FindDevice(adapter);
    }
    for (const ListedPort& p : ports_) {
        if ((!p.byIdName.isEmpty() && p.byIdName == adapter) ||
            (!p.usbPath.isEmpty() && p.usbPath == adapter)) {
            return &p;
        }
    }
    return nullptr;
}

const ListedPort* ComNumbers::FindDevice(const QString& path) const
{
    const QString device = Canonical(path);
    for (const ListedPort& p : ports_) {
        if (p.systemLocation == path || Canonical(p.systemLocation) == device) {
            return &p;
        }
    }
    return nullptr;
}

ComReach ComNumbers::Reach(int n) const
{
    ComReach r;
    r.number = n;
    r.device = ComDevicePath(settingsDir_, n);
#ifndef Q_OS_WIN
    if (r.device != ComDevicePath(QString(), n)) {
        r.via = ComVia::Link;
    } else if (const ComNumbersFile::Entry* e = file_.ForNumber(n)) {
        if (NamesRemoteLine(e->adapter)) {
            // Opening connects to it; whether it answers is known only then.
            r.via = ComVia::Remote;
            r.adapter = e->adapter;
            r.device = e->adapter.trimmed();
            return r;
        }
        r.via = ComVia::Adapter;
        r.adapter = e->adapter;
        const auto it = resolved_.find(n);
        if (it != resolved_.end() && it->second) {
            r.device = it->second->systemLocation;
            r.port = *it->second;
            return r;
        }
        if (it != resolved_.end() || Find(e->adapter)) {
            // Its adapter's name now leads to a port another number has, or
            // to one of several that share it: opening fails rather than
            // reaching the wrong adapter.
            r.device.clear();
            return r;
        }
        // Unplugged: a path that names the adapter, so that opening fails
        // rather than reaching some other port.
        if (e->adapter.startsWith(QLatin1Char('/'))) {
            r.device = e->adapter;
        } else if (e->adapter.startsWith(QStringLiteral("usb-"))) {
            r.device = QDir(byIdDir_).filePath(e->adapter);
        } else {
            r.device = QDir(byPathDir_).filePath(e->adapter);
        }
        return r;
    }
    if (const ListedPort* p = FindDevice(r.device)) {
        r.port = *p;
        if (r.via == ComVia::Default && BuiltInNumber(*p) == n) {
            r.via = ComVia::BuiltIn;
        }
    }
#endif
    return r;
}

bool MayOpenDevice(const QString& device)
{
#ifdef Q_OS_UNIX
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
#else
    Q_UNUSED(device);
    return true;
#endif
}

}  // namespace tq::link
