#include "link/serial_port.h"

#include <algorithm>
#include <deque>
#include <limits>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>

#include "link/com_numbers.h"
#include "link/line_marks.h"
#include "link/port_listing.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <cerrno>
#endif

// How it works. QSerialPort reads the device from the event loop into its own
// buffer and emits readyRead; the component only takes note then and, on the
// next turn of the event loop, moves the bytes into its receive buffer and
// applies the threshold rule. So OnComm handlers always run from the event
// loop itself, never from inside QSerialPort (which deletes its notifiers on
// close), and may do anything: read, flush, change the threshold, close and
// re-open the port, or run a nested event loop. Events are never nested: while
// a handler runs, new arrivals and port events wait and are delivered one
// after another once it has returned.
//
// A device that goes away (USB adapter unplugged, other end of a pseudo-
// terminal closed) makes reads fail or return nothing. That is checked at once
// against the device (hang-up), the port then reads closed, and on the next
// turn of the event loop it is really closed and kComEventDeviceLost raised:
// a hung-up terminal stays readable forever, so leaving it open would spin.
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

#ifdef Q_OS_UNIX
// True when the open terminal has been hung up or is otherwise unusable.
bool DeviceGone(int fd)
{
    if (fd < 0) {
        return true;
    }
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return true;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF;
    }
    return false;
}

// Makes the terminal mark line errors in the stream instead of dropping the
// bytes: INPCK|PARMRK, no IGNPAR, breaks neither ignored nor turned into
// signals, no stripping (FF must stay FF for the marks to be undone).
bool EnableLineMarks(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | ISTRIP);
    t.c_iflag |= INPCK | PARMRK;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        return false;
    }
    termios check{};
    return ::tcgetattr(fd, &check) == 0 && (check.c_iflag & PARMRK) != 0 &&
           (check.c_iflag & ISTRIP) == 0;
}

int OsOutputQueue(int fd)
{
    int n = 0;
    if (fd >= 0 && ::ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0) {
        return n;
    }
    return 0;
}
#endif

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
    int inputMode_ = kComInputModeText;
    int inputLen_ = 0;
    int rThreshold_ = 0;
    int sThreshold_ = 0;
    int event_ = 0;

private:
    bool ApplyLine(const LineSettings& s);
    void CloseDevice();
    // Moves what QSerialPort has read into the receive buffer; unless called
    // from the pump itself, makes sure the pump runs to apply the rule.
    void Pull(bool fromPump = false);
    void SchedulePump();
    void Dispatch();
    void OnError(QSerialPort::SerialPortError error);
    void Recover(quint64 session);
    void LoseDevice(quint64 session);

    std::unique_ptr<QSerialPort> serial_;
    QByteArray buffer_;           // received, not yet read by Input
    std::deque<int> lineEvents_;  // port events waiting to be raised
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
    QObject::connect(serial_.get(), &QSerialPort::readyRead, serial_.get(),
                     [this] { SchedulePump(); });
    QObject::connect(serial_.get(), &QSerialPort::errorOccurred, serial_.get(),
                     [this](QSerialPort::SerialPortError e) { OnError(e); });
}

SerialPort::Impl::~Impl()
{
    QObject::disconnect(serial_.get(), nullptr, nullptr, nullptr);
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
    const QString path = ComNumbers(programDir_, listing_).Reach(commPort_).device;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    serial_->setPortName(canonical.isEmpty() ? path : canonical);
    if (!ApplyLine(line_) || !serial_->open(QIODevice::ReadWrite)) {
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
    const QByteArray raw = serial_->readAll();
    if (raw.isEmpty()) {
        return;
    }
    transientErrors_ = 0;
    const qsizetype before = buffer_.size();
    const std::size_t eventsBefore = lineEvents_.size();
    if (marking_) {
        std::vector<int> events;
        marks_.Feed(raw, line_.parity != 'N', &buffer_, &events);
        lineEvents_.insert(lineEvents_.end(), events.begin(), events.end());
    } else {
        buffer_.append(raw);
    }
    if (buffer_.size() > before) {
        receivePending_ = true;
    }
    if (!fromPump && (receivePending_ || lineEvents_.size() > eventsBefore)) {
        SchedulePump();
    }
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
                event_ = kComEvReceive;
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
    const bool lost = DeviceGone(static_cast<int>(serial_->handle()));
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
    lineEvents_.push_back(kComEventDeviceLost);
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
        // QSerialPort's own buffer and the driver's.
        serial_->clear(QSerialPort::Input);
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
    if (serial_->write(bytes) != bytes.size()) {
        return false;
    }
    // Hands the bytes to the driver now, without waiting for them to be sent;
    // whatever the driver cannot take yet follows from the event loop.
    serial_->flush();
    return IsOpen();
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

void SerialPort::SetInputMode(int mode)
{
    d_->inputMode_ = mode;
}

int SerialPort::InputMode() const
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

int SerialPort::CommEvent() const
{
    return d_->event_;
}

QString SerialPort::DevicePath(int n) const
{
    return ComNumbers(d_->programDir_, d_->listing_).Reach(n).device;
}
