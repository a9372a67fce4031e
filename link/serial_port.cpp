// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial_port.h"

#include <algorithm>
#include <deque>
#include <limits>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>
#include <QSocketNotifier>

#include "link/com_numbers.h"
#include "link/line_marks.h"
#include "link/port_listing.h"
#include "link/stamped_reader.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>

namespace tq::link {

// How it works. QSerialPort opens the device (its lock, exclusive use), sets
// the line and takes what a write could not hand to the driver at once; it
// is opened for writing only, so that it never reads. The device is read
// through a descriptor of the component's own by a StampedReader on its own
// thread, which stamps every chunk as read() returns it; requests are written
// directly and stamped at the write() call. The reader only queues and
// notifies: on the next turn of the event loop the component moves the bytes
// into its receive buffer and applies the threshold rule. So OnComm handlers
// always run from the event loop itself and may do anything: read, flush,
// change the threshold, close and re-open the port, or run a nested event
// loop. Events are never nested: while a handler runs, new arrivals and port
// events wait and are delivered one after another once it has returned.
//
// A device that goes away (USB adapter unplugged, other end of a pseudo-
// terminal closed) makes reads fail or return nothing. The reader checks that
// against the device (hang-up) and ends; the port then reads closed, and on
// the next turn of the event loop it is really closed and ComEvent::DeviceLost
// raised.
//
// Line errors: on POSIX terminals the component sets PARMRK, so a break, a
// framing or a parity error reaches it marked in the byte stream
// (LineMarkDecoder) and becomes a port event.

namespace {

constexpr int kDefaultCommPort = 1;
constexpr int kLastCommPort = 255;
// Read or write failures within kTransientWindowMs on a device that does not
// look hung up, after which it is taken as lost anyway (no endless retrying).
// A single one happens when input is flushed between the driver reporting
// data and QSerialPort reading it.
constexpr int kTransientErrorLimit = 20;
constexpr qint64 kTransientWindowMs = 1000;

QSerialPort::Parity ParityOf(char p)
{
    switch (p) {
        case 'E':
            return QSerialPort::EvenParity;
        case 'O':
            return QSerialPort::OddParity;
        case 'M':
            return QSerialPort::MarkParity;
        case 'S':
            return QSerialPort::SpaceParity;
        default:
            return QSerialPort::NoParity;
    }
}

// Makes the terminal mark line errors in the stream instead of dropping the
// bytes: INPCK|PARMRK, no IGNPAR, breaks neither ignored nor turned into
// signals, no stripping (FF must stay FF for the marks to be undone). Also
// turns the receiver on, which QSerialPort leaves off when opened for writing.
bool EnableLineMarks(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | ISTRIP);
    t.c_iflag |= INPCK | PARMRK;
    t.c_cflag |= CREAD;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        return false;
    }
    termios check{};
    return ::tcgetattr(fd, &check) == 0 && (check.c_iflag & PARMRK) != 0 &&
           (check.c_iflag & ISTRIP) == 0;
}

// Stops the terminal talking back at once: between the reading descriptor's
// open and QSerialPort's setting up of the line, a terminal left in cooked
// mode with ECHO would send every byte arriving back onto the line. Only the
// local modes: the line's speed and framing are QSerialPort's to set. Not a
// terminal (or refused): nothing to do.
void NoEchoAtOnce(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return;
    }
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    [[maybe_unused]] const int done = ::tcsetattr(fd, TCSANOW, &t);
}

// The name udev keeps for the adapter a number reaches, where it has one that
// names that adapter alone: its by-id name (serial number) when ports.map
// knows it by that, else its USB socket; anything else by its device path.
QString StablePath(const ComReach& reach, const PortListing& listing)
{
    if (reach.via != ComVia::Adapter || !reach.port) {
        return reach.device;
    }
    const ListedPort& p = *reach.port;
    if (!p.byIdName.isEmpty() && reach.adapter == p.byIdName) {
        return QDir(listing.ByIdDir()).filePath(p.byIdName);
    }
    if (!p.usbPath.isEmpty()) {
        return QDir(listing.ByPathDir()).filePath(p.usbPath);
    }
    return reach.device;
}

int OsOutputQueue(int fd)
{
    int n = 0;
    if (fd >= 0 && ::ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0) {
        return n;
    }
    return 0;
}

}  // namespace

QString ComDevicePath(const QString& programDir, int n)
{
#ifdef Q_OS_WIN
    Q_UNUSED(programDir);
    return QStringLiteral("COM%1").arg(n);
#else
    if (!programDir.isEmpty()) {
        const QString link = QDir(programDir).filePath(QStringLiteral("COM%1").arg(n));
        const QFileInfo info(link);
        // A link that points nowhere (adapter unplugged) still names the
        // device meant: opening it fails rather than reaching another port.
        if (info.exists() || info.isSymLink()) {
            return link;
        }
    }
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
#endif
}

class SerialPort::Impl
{
public:
    Impl(SerialPort* owner, QString programDir, const PortListing& listing);
    ~Impl();

    bool IsOpen() const
    {
        return serial_->isOpen() && !gone_;
    }

    bool SetCommPort(int n);
    bool SetSettings(const QString& text);
    bool Open();
    void Close();
    int InBufferCount();
    void FlushInput();
    int OutBufferCount() const;
    void FlushOutput();
    void SetRThreshold(int n);
    bool Output(const QByteArray& bytes);
    QByteArray Input();

    SerialPort* const owner_;
    const QString programDir_;
    const PortListing& listing_;
    int commPort_ = kDefaultCommPort;
    QString settings_ = QStringLiteral("9600,N,8,1");
    LineSettings line_;
    ComInputMode inputMode_ = ComInputMode::Text;
    int inputLen_ = 0;
    int rThreshold_ = 0;
    int sThreshold_ = 0;
    ComEvent event_ = ComEvent::None;

private:
    bool ApplyLine(const LineSettings& s);
    void CloseDevice();
    // Moves what QSerialPort has read into the receive buffer; unless called
    // from the pump itself, makes sure the pump runs to apply the rule.
    void Pull(bool fromPump = false);
    // Decodes read chunks into the receive buffer and reports them.
    void Take(std::vector<Stamped> chunks, bool fromPump);
    void Arrived(quint64 session);
    bool WriteNow(const QByteArray& bytes, Stamped* written);
    void SchedulePump();
    void Dispatch();
    void OnError(QSerialPort::SerialPortError error);
    void Recover(quint64 session);
    void LoseDevice(quint64 session);

    std::unique_ptr<QSerialPort> serial_;
    int readFd_ = -1;  // the component's own descriptor, read by reader_
    StampedReader reader_;
    // The reader wakes the event thread through an eventfd rather than a
    // queued call: no allocation per chunk, and the hand-over is a system
    // call that race checkers see.
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> wake_;
    QByteArray buffer_;                // received, not yet read by Input
    std::deque<ComEvent> lineEvents_;  // port events waiting to be raised
    LineMarkDecoder marks_;
    bool marking_ = false;         // PARMRK is in effect on the open device
    bool armed_ = true;            // a receive event may be raised
    bool receivePending_ = false;  // bytes arrived since the rule was applied
    bool pumpScheduled_ = false;
    bool dispatching_ = false;  // an OnComm handler is running
    bool gone_ = false;         // the device vanished; closing is on its way
    int transientErrors_ = 0;
    QElapsedTimer transientSince_;  // when the current run of failures began
    quint64 session_ = 0;           // counts opens and closes
};

SerialPort::Impl::Impl(SerialPort* owner, QString programDir, const PortListing& listing)
    : owner_(owner),
      programDir_(std::move(programDir)),
      listing_(listing),
      serial_(std::make_unique<QSerialPort>())
{
    ParseLineSettings(settings_, &line_);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        wake_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
        QObject::connect(wake_.get(), &QSocketNotifier::activated, serial_.get(), [this] {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            Arrived(session_);
        });
    }
    QObject::connect(serial_.get(), &QSerialPort::errorOccurred, serial_.get(),
                     [this](QSerialPort::SerialPortError e) { OnError(e); });
}

SerialPort::Impl::~Impl()
{
    QObject::disconnect(serial_.get(), nullptr, nullptr, nullptr);
    reader_.Stop();
    if (readFd_ >= 0) {
        ::close(readFd_);
    }
    wake_.reset();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
    if (serial_->isOpen()) {
        serial_->close();
    }
    // Deleting the QSerialPort drops the calls still queued for it.
    serial_.reset();
}

bool SerialPort::Impl::SetCommPort(int n)
{
    if (n < 1 || n > kLastCommPort) {
        return false;
    }
    // Like MSComm: another port cannot be chosen while one is open.
    if (IsOpen() && n != commPort_) {
        return false;
    }
    commPort_ = n;
    return true;
}

bool SerialPort::Impl::SetSettings(const QString& text)
{
    LineSettings s;
    if (!ParseLineSettings(text, &s)) {
        return false;
    }
    if (IsOpen() && !ApplyLine(s)) {
        ApplyLine(line_);
        return false;
    }
    settings_ = text;
    line_ = s;
    return true;
}

bool SerialPort::Impl::ApplyLine(const LineSettings& s)
{
    QSerialPort::StopBits stop = QSerialPort::OneStop;
    if (s.stopBits == 2) {
        stop = QSerialPort::TwoStop;
    } else if (s.stopBits == 1.5) {
#ifdef Q_OS_UNIX
        // POSIX has no 1.5 stop bits; with 5 data bits the UART sends 1.5
        // for the "two stop bits" setting, otherwise it cannot be had.
        if (s.dataBits != 5) {
            return false;
        }
        stop = QSerialPort::TwoStop;
#else
        stop = QSerialPort::OneAndHalfStop;
#endif
    }
    const bool ok = serial_->setBaudRate(s.rate) &&
                    serial_->setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)) &&
                    serial_->setParity(ParityOf(s.parity)) && serial_->setStopBits(stop) &&
                    serial_->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        return false;
    }
#ifdef Q_OS_UNIX
    // setParity rewrites the input flags, so the marks are set again after it.
    if (serial_->isOpen()) {
        marking_ = EnableLineMarks(static_cast<int>(serial_->handle()));
    }
#endif
    return true;
}

bool SerialPort::Impl::Open()
{
    if (IsOpen()) {
        return true;
    }
    if (serial_->isOpen()) {
        CloseDevice();  // a vanished device whose closing was still on its way
    }
    // The path is resolved now: a link made or changed after start-up counts.
    // Following the link gives every way of naming a device the same lock.
    // An adapter is opened through udev's link of it, followed only now: an
    // adapter replugged since the listing may have another's tty name.
    const QString path = StablePath(ComNumbers(programDir_, listing_).Reach(commPort_), listing_);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString device = canonical.isEmpty() ? path : canonical;
    serial_->setPortName(device);
    if (!ApplyLine(line_)) {
        return false;
    }
    // The reading descriptor first: QSerialPort makes the device exclusive.
    readFd_ =
        ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (readFd_ < 0) {
        return false;
    }
    NoEchoAtOnce(readFd_);
    if (!serial_->open(QIODevice::WriteOnly)) {
        ::close(readFd_);
        readFd_ = -1;
        return false;
    }
    ++session_;
    buffer_.clear();
    lineEvents_.clear();
    marks_.Reset();
    receivePending_ = false;
    gone_ = false;
    transientErrors_ = 0;
    armed_ = true;
    if (!ApplyLine(line_)) {
        CloseDevice();
        return false;
    }
    // A freshly opened port starts empty, as MSComm's does.
    serial_->clear(QSerialPort::AllDirections);
    ::tcflush(readFd_, TCIFLUSH);
    const int wake = wakeFd_;
    const bool reading = wake >= 0 && reader_.Start(readFd_, [wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    });
    if (!reading) {
        CloseDevice();
        return false;
    }
    return IsOpen();
}

void SerialPort::Impl::Close()
{
    if (serial_->isOpen()) {
        CloseDevice();
    }
}

void SerialPort::Impl::CloseDevice()
{
    reader_.Stop();
    if (readFd_ >= 0) {
        ::close(readFd_);
        readFd_ = -1;
    }
    if (serial_->isOpen()) {
        serial_->close();
    }
    ++session_;
    buffer_.clear();
    lineEvents_.clear();
    marks_.Reset();
    marking_ = false;
    receivePending_ = false;
    gone_ = false;
    transientErrors_ = 0;
}

void SerialPort::Impl::Pull(bool fromPump)
{
    if (!serial_->isOpen()) {
        return;
    }
    Take(reader_.Take(), fromPump);
}

void SerialPort::Impl::Take(std::vector<Stamped> chunks, bool fromPump)
{
    if (chunks.empty()) {
        return;
    }
    transientErrors_ = 0;
    const std::size_t eventsBefore = lineEvents_.size();
    for (Stamped& chunk : chunks) {
        const qsizetype before = buffer_.size();
        if (marking_) {
            std::vector<ComEvent> events;
            marks_.Feed(chunk.bytes, line_.parity != 'N', &buffer_, &events);
            lineEvents_.insert(lineEvents_.end(), events.begin(), events.end());
        } else {
            buffer_.append(chunk.bytes);
        }
        if (buffer_.size() > before) {
            receivePending_ = true;
            TrafficEvent event;
            event.direction = TrafficEvent::Direction::Read;
            chunk.bytes = buffer_.mid(before);
            event.chunk = std::move(chunk);
            owner_->RaiseTraffic(event);
        }
    }
    if (!fromPump && (receivePending_ || lineEvents_.size() > eventsBefore)) {
        SchedulePump();
    }
}

// On the event thread, after the reader has queued a chunk or lost the device
// (in this session or, harmlessly, in one closed meanwhile).
void SerialPort::Impl::Arrived(quint64 session)
{
    if (session != session_ || !serial_->isOpen()) {
        return;  // closed or re-opened meanwhile
    }
    if (reader_.Lost()) {
        if (!gone_) {
            gone_ = true;
            LoseDevice(session);
        }
        return;
    }
    // The reader has just read; looking at the driver again here would only
    // cost a system call per chunk.
    Take(reader_.TakeQueued(), true);
    Dispatch();
}

void SerialPort::Impl::SchedulePump()
{
    if (pumpScheduled_) {
        return;
    }
    pumpScheduled_ = true;
    QMetaObject::invokeMethod(
        serial_.get(),
        [this] {
            pumpScheduled_ = false;
            Pull(true);
            Dispatch();
        },
        Qt::QueuedConnection);
}

void SerialPort::Impl::Dispatch()
{
    if (dispatching_) {
        return;  // the running handler's Dispatch delivers it when it returns
    }
    dispatching_ = true;
    struct Done
    {
        bool& flag;
        ~Done()
        {
            flag = false;
        }
    } done{dispatching_};

    for (;;) {
        if (receivePending_) {
            receivePending_ = false;
            if (armed_ && rThreshold_ > 0 && buffer_.size() >= rThreshold_) {
                armed_ = false;
                event_ = ComEvent::Receive;
                owner_->RaiseOnComm();
            }
            continue;
        }
        if (!lineEvents_.empty()) {
            event_ = lineEvents_.front();
            lineEvents_.pop_front();
            owner_->RaiseOnComm();
            continue;
        }
        break;
    }
}

// Runs inside QSerialPort (from its read or write notification): it only looks
// at the device and leaves the rest to the event loop.
void SerialPort::Impl::OnError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::WriteError) {
        return;
    }
    if (!serial_->isOpen() || gone_) {
        return;
    }
    const quint64 session = session_;
#ifdef Q_OS_UNIX
    const bool lost = TerminalGone(static_cast<int>(serial_->handle()));
#else
    const bool lost = error == QSerialPort::ResourceError;
#endif
    if (lost) {
        gone_ = true;
        QMetaObject::invokeMethod(
            serial_.get(), [this, session] { LoseDevice(session); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            serial_.get(), [this, session] { Recover(session); }, Qt::QueuedConnection);
    }
}

// A read or write failed on a device that still looks present (EAGAIN, say).
void SerialPort::Impl::Recover(quint64 session)
{
    if (session != session_ || !IsOpen()) {
        return;
    }
    if (!transientSince_.isValid() || transientSince_.elapsed() > kTransientWindowMs) {
        transientSince_.start();
        transientErrors_ = 0;
    }
    if (++transientErrors_ > kTransientErrorLimit) {
        gone_ = true;
        LoseDevice(session);
        return;
    }
    // QSerialPort stops reading after a "resource" error; this resumes it.
    serial_->setReadBufferSize(serial_->readBufferSize());
}

void SerialPort::Impl::LoseDevice(quint64 session)
{
    if (session != session_ || !gone_) {
        return;  // closed or re-opened meanwhile
    }
    // What arrived before the device went away is still delivered.
    Pull(true);
    Dispatch();
    if (session != session_) {
        return;  // a handler closed or re-opened the port
    }
    CloseDevice();
    lineEvents_.push_back(ComEvent::DeviceLost);
    Dispatch();
}

int SerialPort::Impl::InBufferCount()
{
    Pull();
    return static_cast<int>(buffer_.size());
}

void SerialPort::Impl::FlushInput()
{
    if (IsOpen()) {
        // What the reader holds and the driver's.
        reader_.Flush();
    }
    buffer_.clear();
    marks_.Reset();
    receivePending_ = false;
    armed_ = true;
}

int SerialPort::Impl::OutBufferCount() const
{
    if (!IsOpen()) {
        return 0;
    }
    qint64 n = serial_->bytesToWrite();
#ifdef Q_OS_UNIX
    n += OsOutputQueue(static_cast<int>(serial_->handle()));
#endif
    return static_cast<int>(std::min<qint64>(n, std::numeric_limits<int>::max()));
}

void SerialPort::Impl::FlushOutput()
{
    if (IsOpen()) {
        serial_->clear(QSerialPort::Output);
    }
}

void SerialPort::Impl::SetRThreshold(int n)
{
    rThreshold_ = std::max(0, n);
    armed_ = true;
}

bool SerialPort::Impl::Output(const QByteArray& bytes)
{
    if (!IsOpen()) {
        return false;
    }
    if (bytes.isEmpty()) {
        return true;
    }
    Stamped written;
    bool ok = false;
    Take(reader_.WriteAfter(&written, [&] { ok = WriteNow(bytes, &written); }), false);
    if (!ok) {
        return false;
    }
    TrafficEvent event;
    event.direction = TrafficEvent::Direction::Written;
    event.chunk = std::move(written);
    owner_->RaiseTraffic(event);
    return IsOpen();
}

// Hands the bytes to the driver now, without waiting for them to be sent;
// whatever the driver cannot take yet follows from the event loop.
bool SerialPort::Impl::WriteNow(const QByteArray& bytes, Stamped* written)
{
    const int fd = static_cast<int>(serial_->handle());
    written->bytes = bytes;  // its stamps are the reader's, taken just before
    qsizetype done = 0;
    if (serial_->bytesToWrite() == 0) {
        const ssize_t n = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        if (n == bytes.size()) {
            return true;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR && TerminalGone(fd)) {
            gone_ = true;
            const quint64 session = session_;
            QMetaObject::invokeMethod(
                serial_.get(), [this, session] { LoseDevice(session); }, Qt::QueuedConnection);
            return false;
        }
        done = std::max<qsizetype>(n, 0);
    }
    const QByteArray rest = bytes.mid(done);
    if (serial_->write(rest) != rest.size()) {
        return done > 0;
    }
    serial_->flush();
    return true;
}

QByteArray SerialPort::Impl::Input()
{
    Pull();
    QByteArray out;
    if (inputLen_ > 0 && buffer_.size() > inputLen_) {
        out = buffer_.left(inputLen_);
        buffer_.remove(0, inputLen_);
    } else {
        out.swap(buffer_);
    }
    armed_ = true;
    return out;
}

SerialPort::SerialPort(QString programDir) : SerialPort(std::move(programDir), DefaultPortListing())
{
}

SerialPort::SerialPort(QString programDir, const PortListing& listing)
    : d_(std::make_unique<Impl>(this, std::move(programDir), listing))
{
}

SerialPort::~SerialPort() = default;

bool SerialPort::SetCommPort(int n)
{
    return d_->SetCommPort(n);
}

int SerialPort::CommPort() const
{
    return d_->commPort_;
}

bool SerialPort::SetSettings(const QString& settings)
{
    return d_->SetSettings(settings);
}

QString SerialPort::Settings() const
{
    return d_->settings_;
}

bool SerialPort::PortOpen() const
{
    return d_->IsOpen();
}

bool SerialPort::SetPortOpen(bool open)
{
    if (open) {
        return d_->Open();
    }
    d_->Close();
    return true;
}

void SerialPort::SetInputMode(ComInputMode mode)
{
    d_->inputMode_ = mode;
}

ComInputMode SerialPort::InputMode() const
{
    return d_->inputMode_;
}

void SerialPort::SetInputLen(int n)
{
    d_->inputLen_ = std::max(0, n);
}

int SerialPort::InBufferCount() const
{
    return d_->InBufferCount();
}

void SerialPort::SetInBufferCount(int n)
{
    if (n == 0) {
        d_->FlushInput();
    }
}

int SerialPort::OutBufferCount() const
{
    return d_->OutBufferCount();
}

void SerialPort::SetOutBufferCount(int n)
{
    if (n == 0) {
        d_->FlushOutput();
    }
}

void SerialPort::SetRThreshold(int n)
{
    d_->SetRThreshold(n);
}

int SerialPort::RThreshold() const
{
    return d_->rThreshold_;
}

void SerialPort::SetSThreshold(int n)
{
    d_->sThreshold_ = std::max(0, n);
}

bool SerialPort::Output(const QByteArray& bytes)
{
    return d_->Output(bytes);
}

QByteArray SerialPort::Input()
{
    return d_->Input();
}

ComEvent SerialPort::CommEvent() const
{
    return d_->event_;
}

QString SerialPort::DevicePath(int n) const
{
    return ComNumbers(d_->programDir_, d_->listing_).Reach(n).device;
}

}  // namespace tq::link
