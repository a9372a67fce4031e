// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/network_port.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include <QMetaObject>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include "link/network_line.h"
#include "link/telnet_com_port.h"

namespace tq::link {

// How it works. The socket lives on the event thread. When it signals bytes,
// they are taken at once (stamped then: the nearest a user-space program
// gets to when they came), unescaped on an rfc2217 line, put into the
// receive buffer and reported; the threshold rule is applied on the next turn
// of the event loop, never inside the socket's signal, so that OnComm
// handlers may do anything (read, flush, close and re-open, run a nested
// event loop) and QTcpSocket, which does not signal readyRead inside its own
// readyRead, still tells of bytes that come while a handler waits. Events are
// never nested, as on the serial port.
//
// A connection that ends (the server closes it, the network or keep-alive
// gives up) makes the port read closed at once; on the next turn of the event
// loop what came before is delivered, the socket is closed and
// ComEvent::DeviceLost raised.
//
// Flushing the input on an rfc2217 line also purges what the server holds for
// us (PURGE-DATA): the flush before each request then drops a late reply
// wherever it is.

namespace {

constexpr int kLastCommPort = 255;

}  // namespace

class NetworkPort::Impl
{
public:
    explicit Impl(NetworkPort* owner) : owner_(owner)
    {
        ParseLineSettings(settings_, &line_);
    }
    ~Impl()
    {
        // The port is never destroyed from inside its own events, so the
        // socket can go now.
        if (socket_) {
            QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
            socket_->abort();
            socket_.reset();
        }
    }

    bool IsOpen() const
    {
        return socket_ && socket_->state() == QAbstractSocket::ConnectedState && !gone_;
    }
    bool Telnet() const
    {
        return address_.kind == RemoteAddress::Kind::Rfc2217;
    }

    bool Open();
    void Close();
    bool SetSettings(const QString& text);
    void Pull();
    void FlushInput();
    void FlushOutput();
    bool Output(const QByteArray& bytes);
    QByteArray Input();

    NetworkPort* const owner_;
    RemoteAddress address_;
    QString openError_;
    int commPort_ = 1;
    QString settings_ = QStringLiteral("9600,N,8,1");
    LineSettings line_;
    ComInputMode inputMode_ = ComInputMode::Text;
    int inputLen_ = 0;
    int rThreshold_ = 0;
    int sThreshold_ = 0;
    ComEvent event_ = ComEvent::None;
    QByteArray buffer_;
    bool armed_ = true;

    int OutBufferCount() const
    {
        return IsOpen() ? static_cast<int>(socket_->bytesToWrite()) : 0;
    }

private:
    void Take(bool keep);
    void SchedulePump();
    void Dispatch();
    void Dropped();
    void LoseDevice(quint64 session);
    void DropSocket();
    void Send(const QByteArray& raw);

    // Queued calls go through this rather than the socket, which is replaced
    // at every open; the session number tells the stale ones.
    QObject context_;
    std::unique_ptr<QTcpSocket> socket_;
    TelnetComPort telnet_;
    std::deque<ComEvent> events_;
    bool receivePending_ = false;
    bool pumpScheduled_ = false;
    bool dispatching_ = false;
    bool gone_ = false;
    quint64 session_ = 0;
};

void NetworkPort::Impl::DropSocket()
{
    if (socket_) {
        QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
        socket_->abort();
        // Deleting it later drops the calls still queued for it, and it may
        // be inside one of its own signals now.
        socket_.release()->deleteLater();
    }
}

bool NetworkPort::Impl::Open()
{
    if (IsOpen()) {
        return true;
    }
    Close();
    auto socket = std::make_unique<QTcpSocket>();
    openError_.clear();
    if (address_.host.isEmpty()) {
        openError_ = QStringLiteral("no remote address");
        return false;
    }
    if (!ConnectRemote(*socket, address_, line_, &telnet_, &openError_)) {
        return false;
    }
    socket_ = std::move(socket);
    ++session_;
    buffer_.clear();
    events_.clear();
    receivePending_ = false;
    gone_ = false;
    armed_ = true;
    QTcpSocket* s = socket_.get();
    QObject::connect(s, &QTcpSocket::readyRead, s, [this] { Take(true); });
    QObject::connect(s, &QTcpSocket::disconnected, s, [this] { Dropped(); });
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [this](QAbstractSocket::SocketError) {
        if (socket_ && socket_->state() != QAbstractSocket::ConnectedState) {
            Dropped();
        }
    });
    // Bytes that came with the last answer of the negotiation are the
    // server's, not a reply: a fresh port starts empty.
    Take(false);
    return IsOpen();
}

void NetworkPort::Impl::Close()
{
    if (socket_) {
        DropSocket();
        ++session_;
    }
    buffer_.clear();
    events_.clear();
    receivePending_ = false;
    gone_ = false;
}

bool NetworkPort::Impl::SetSettings(const QString& text)
{
    LineSettings s;
    if (!ParseLineSettings(text, &s)) {
        return false;
    }
    settings_ = text;
    line_ = s;
    if (IsOpen() && Telnet()) {
        Send(TelnetComPort::LineCommands(s));
    }
    return true;
}

void NetworkPort::Impl::Send(const QByteArray& raw)
{
    socket_->write(raw);
    socket_->flush();
}

// Moves what the socket holds into the receive buffer (or drops it) and
// answers the server's Telnet requests.
void NetworkPort::Impl::Take(bool keep)
{
    if (!socket_) {
        return;
    }
    const QByteArray in = socket_->readAll();
    if (in.isEmpty()) {
        return;
    }
    AcknowledgeNow(*socket_);
    Stamped chunk;
    chunk.steady = std::chrono::steady_clock::now();
    chunk.wall = std::chrono::system_clock::now();
    if (Telnet()) {
        QByteArray answer;
        chunk.bytes = telnet_.Feed(in, &answer);
        if (!answer.isEmpty() && IsOpen()) {
            Send(answer);
        }
    } else {
        chunk.bytes = in;
    }
    if (!keep || chunk.bytes.isEmpty()) {
        return;
    }
    buffer_.append(chunk.bytes);
    receivePending_ = true;
    TrafficEvent event;
    event.direction = TrafficEvent::Direction::Read;
    event.chunk = std::move(chunk);
    owner_->RaiseTraffic(event);
    SchedulePump();
}

void NetworkPort::Impl::Pull()
{
    if (IsOpen()) {
        Take(true);
    }
}

void NetworkPort::Impl::SchedulePump()
{
    if (pumpScheduled_) {
        return;
    }
    pumpScheduled_ = true;
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            pumpScheduled_ = false;
            Dispatch();
        },
        Qt::QueuedConnection);
}

void NetworkPort::Impl::Dispatch()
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
        if (!events_.empty()) {
            event_ = events_.front();
            events_.pop_front();
            owner_->RaiseOnComm();
            continue;
        }
        break;
    }
}

// Inside the socket's signal: the port reads closed now, the rest waits for
// the event loop.
void NetworkPort::Impl::Dropped()
{
    if (gone_ || !socket_) {
        return;
    }
    // What came before the end is still taken (the last reply, say).
    Take(true);
    gone_ = true;
    const quint64 session = session_;
    QMetaObject::invokeMethod(
        &context_, [this, session] { LoseDevice(session); }, Qt::QueuedConnection);
}

void NetworkPort::Impl::LoseDevice(quint64 session)
{
    if (session != session_ || !gone_) {
        return;  // closed or re-opened meanwhile
    }
    Dispatch();
    if (session != session_) {
        return;  // a handler closed or re-opened the port
    }
    Close();
    events_.push_back(ComEvent::DeviceLost);
    Dispatch();
}

void NetworkPort::Impl::FlushInput()
{
    if (IsOpen()) {
        Take(false);
        if (Telnet()) {
            Send(TelnetComPort::PurgeCommand(TelnetComPort::kPurgeReceived));
        }
    }
    buffer_.clear();
    receivePending_ = false;
    armed_ = true;
}

void NetworkPort::Impl::FlushOutput()
{
    // What the socket has taken cannot be called back; the server's own
    // buffer can be emptied.
    if (IsOpen() && Telnet()) {
        Send(TelnetComPort::PurgeCommand(TelnetComPort::kPurgeToSend));
    }
}

bool NetworkPort::Impl::Output(const QByteArray& bytes)
{
    if (!IsOpen()) {
        return false;
    }
    if (bytes.isEmpty()) {
        return true;
    }
    Take(true);  // what came before the request is reported before it
    TrafficEvent event;
    event.direction = TrafficEvent::Direction::Written;
    event.chunk.bytes = bytes;
    event.chunk.steady = std::chrono::steady_clock::now();
    event.chunk.wall = std::chrono::system_clock::now();
    const QByteArray out = Telnet() ? TelnetComPort::Escape(bytes) : bytes;
    if (socket_->write(out) != out.size()) {
        return false;
    }
    socket_->flush();
    owner_->RaiseTraffic(event);
    return IsOpen();
}

QByteArray NetworkPort::Impl::Input()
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

NetworkPort::NetworkPort() : d_(std::make_unique<Impl>(this)) {}

NetworkPort::~NetworkPort() = default;

void NetworkPort::SetAddress(const RemoteAddress& address)
{
    d_->address_ = address;
}

RemoteAddress NetworkPort::Address() const
{
    return d_->address_;
}

QString NetworkPort::OpenError() const
{
    return d_->openError_;
}

bool NetworkPort::SetCommPort(int n)
{
    if (n < 1 || n > kLastCommPort || (d_->IsOpen() && n != d_->commPort_)) {
        return false;
    }
    d_->commPort_ = n;
    return true;
}

int NetworkPort::CommPort() const
{
    return d_->commPort_;
}

bool NetworkPort::SetSettings(const QString& settings)
{
    return d_->SetSettings(settings);
}

QString NetworkPort::Settings() const
{
    return d_->settings_;
}

bool NetworkPort::PortOpen() const
{
    return d_->IsOpen();
}

bool NetworkPort::SetPortOpen(bool open)
{
    if (open) {
        return d_->Open();
    }
    d_->Close();
    return true;
}

void NetworkPort::SetInputMode(ComInputMode mode)
{
    d_->inputMode_ = mode;
}

ComInputMode NetworkPort::InputMode() const
{
    return d_->inputMode_;
}

void NetworkPort::SetInputLen(int n)
{
    d_->inputLen_ = std::max(0, n);
}

int NetworkPort::InBufferCount() const
{
    d_->Pull();
    return static_cast<int>(d_->buffer_.size());
}

void NetworkPort::SetInBufferCount(int n)
{
    if (n == 0) {
        d_->FlushInput();
    }
}

int NetworkPort::OutBufferCount() const
{
    return d_->OutBufferCount();
}

void NetworkPort::SetOutBufferCount(int n)
{
    if (n == 0) {
        d_->FlushOutput();
    }
}

void NetworkPort::SetRThreshold(int n)
{
    d_->rThreshold_ = std::max(0, n);
    d_->armed_ = true;
}

int NetworkPort::RThreshold() const
{
    return d_->rThreshold_;
}

void NetworkPort::SetSThreshold(int n)
{
    d_->sThreshold_ = std::max(0, n);
}

bool NetworkPort::Output(const QByteArray& bytes)
{
    return d_->Output(bytes);
}

QByteArray NetworkPort::Input()
{
    return d_->Input();
}

ComEvent NetworkPort::CommEvent() const
{
    return d_->event_;
}

class RemoteProbe::Impl
{
public:
    struct Running
    {
        std::unique_ptr<QTcpSocket> socket;
        std::unique_ptr<QTimer> timer;
        std::vector<std::function<void(const Result&)>> done;
    };
    void Finish(const QString& key, const Result& r)
    {
        const auto it = running_.find(key);
        if (it == running_.end()) {
            return;
        }
        Running run = std::move(it->second);
        running_.erase(it);
        QObject::disconnect(run.socket.get(), nullptr, nullptr, nullptr);
        run.socket->abort();
        run.socket.release()->deleteLater();  // may be inside its own signal
        run.timer.release()->deleteLater();
        for (const auto& f : run.done) {
            f(r);
        }
    }
    std::map<QString, Running> running_;
};

RemoteProbe::RemoteProbe() : d_(std::make_unique<Impl>()) {}

RemoteProbe::~RemoteProbe()
{
    for (auto& [key, run] : d_->running_) {
        QObject::disconnect(run.socket.get(), nullptr, nullptr, nullptr);
        run.socket->abort();
    }
}

void RemoteProbe::Check(const RemoteAddress& address, std::function<void(const Result&)> done)
{
    const QString key = address.Text();
    if (const auto it = d_->running_.find(key); it != d_->running_.end()) {
        it->second.done.push_back(std::move(done));
        return;
    }
    Impl::Running run;
    run.socket = std::make_unique<QTcpSocket>();
    run.timer = std::make_unique<QTimer>();
    run.done.push_back(std::move(done));
    QTcpSocket* socket = run.socket.get();
    QTimer* timer = run.timer.get();
    Impl* d = d_.get();
    QObject::connect(socket, &QTcpSocket::connected, socket, [d, key] {
        d->Finish(key, Result{true, QString()});
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [d, key, socket] {
        d->Finish(key, Result{false, socket->errorString()});
    });
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [d, key] {
        d->Finish(
            key,
            Result{false, QStringLiteral("no answer within %1 s").arg(kRemoteConnectMs / 1000)});
    });
    d_->running_.emplace(key, std::move(run));
    socket->setProxy(QNetworkProxy::NoProxy);
    timer->start(kRemoteConnectMs);
    socket->connectToHost(address.host, address.port);
}

}  // namespace tq::link
