// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/blocking_line.h"

#include <algorithm>
#include <cstdint>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>

#include <poll.h>
#include <time.h>

namespace tq::link {

namespace {

// How many bytes a Modbus RTU reply that begins with `reply` still lacks, as
// far as its first bytes tell: a register read is 5 + its byte count, a
// write's echo 8, an exception 5; before its function has come, the
// `expected` length of the intact reply waited for, or the 5 of the shortest
// reply when that is not known; for any other function, those 5.
qsizetype BytesToCome(const QByteArray& reply, int expected)
{
    qsizetype whole = reply.size() < 2 && expected > 0 ? expected : 5;
    if (reply.size() >= 2) {
        const auto function = static_cast<std::uint8_t>(reply[1]);
        if ((function & 0x80) == 0 && (function == 0x03 || function == 0x04) && reply.size() >= 3) {
            whole = 5 + static_cast<std::uint8_t>(reply[2]);
        } else if (function == 0x06 || function == 0x10) {
            whole = 8;
        }
    }
    return std::max<qsizetype>(0, whole - reply.size());
}

}  // namespace

bool BlockingLine::Open(const QString& device, int baud, QString* error)
{
    // QSerialPort takes a name without a leading slash to be under /dev. The
    // device a link names is opened, so every name of it takes the same lock.
    const QFileInfo info(device);
    const QString canonical = info.canonicalFilePath();
    serial_.setPortName(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
    const bool set = serial_.setBaudRate(baud) && serial_.setDataBits(QSerialPort::Data8) &&
                     serial_.setParity(QSerialPort::NoParity) &&
                     serial_.setStopBits(QSerialPort::OneStop) &&
                     serial_.setFlowControl(QSerialPort::NoFlowControl);
    if (!set || !serial_.open(QIODevice::ReadWrite)) {
        *error = serial_.errorString();
        return false;
    }
    serial_.clear(QSerialPort::AllDirections);
    lost_ = false;
    baud_ = baud;
    return true;
}

bool BlockingLine::IsOpen() const
{
    return serial_.isOpen() && !lost_;
}

void BlockingLine::NoteError()
{
    // A time-out is no error of the line; anything the system reports while
    // reading or writing a serial device that was open is its end.
    const QSerialPort::SerialPortError e = serial_.error();
    if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError ||
        e == QSerialPort::WriteError || e == QSerialPort::DeviceNotFoundError ||
        e == QSerialPort::PermissionError || e == QSerialPort::NotOpenError) {
        lost_ = true;
    }
    serial_.clearError();
}

bool BlockingLine::Send(const QByteArray& request, int timeoutMs)
{
    if (!IsOpen()) {
        return false;
    }
    // What is left of an earlier, late reply must not be taken for this one.
    serial_.clear(QSerialPort::Input);
    if (serial_.write(request) != request.size()) {
        NoteError();
        return false;
    }
    // Straight to the driver, which takes a request whole; only what it could
    // not take yet is waited for.
    serial_.flush();
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    while (serial_.bytesToWrite() > 0) {
        if (!serial_.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            NoteError();
            return false;
        }
    }
    return true;
}

bool BlockingLine::WaitReadable(int ms)
{
    // The port's descriptor and the stop descriptor in one poll: a stop asked
    // for while a reply is awaited ends the wait at once, not at its timeout.
    // QSerialPort then reads what is there with a wait that does not block.
    pollfd fds[2] = {{static_cast<int>(serial_.handle()), POLLIN, 0}, {StopFd(), POLLIN, 0}};
    const int n = ::poll(fds, StopFd() >= 0 ? 2 : 1, ms);
    if (n <= 0 || (fds[1].revents & POLLIN) != 0 || fds[0].revents == 0) {
        return false;
    }
    if (!serial_.waitForReadyRead(0)) {
        NoteError();
        return false;
    }
    return true;
}

bool BlockingLine::Receive(QByteArray* reply, int timeoutMs,
                           const std::function<bool(const QByteArray&)>& whole)
{
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    for (;;) {
        reply->append(serial_.readAll());
        if (whole(*reply) || lost_ || Stopped()) {
            break;
        }
        if (!reply->isEmpty()) {
            // Slept through while each sleep brings bytes and more than the
            // last are still to come.
            for (qsizetype before = -1; before != reply->size() &&
                                        BytesToCome(*reply, ExpectedReply()) >= 2 &&
                                        !whole(*reply) && !lost_ && !Stopped();) {
                before = reply->size();
                LetRestArrive(*reply, deadline);
                reply->append(serial_.readAll());
            }
            if (whole(*reply) || lost_ || Stopped()) {
                break;
            }
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !WaitReadable(static_cast<int>(left))) {
            NoteError();
            // Bytes may have come with the error (a device going away after
            // its last reply); they are taken before giving up.
            reply->append(serial_.readAll());
            break;
        }
    }
    return !lost_;
}

void BlockingLine::LetRestArrive(const QByteArray& reply, const QDeadlineTimer& deadline)
{
    // A reply comes at the line's speed, a character every 10 bits' time
    // (1.04 ms at 9600 baud), and a wait for readable bytes ends at the first
    // of them: waking for each byte would cost a reading nine wake-ups. So
    // once a reply has begun, the time of all but the last of the bytes it
    // must still have is slept through, and the wait for readable bytes that
    // follows wakes when that last one is there, as it would have without
    // the sleep: three or four wake-ups a reply, none of them later than the
    // byte it waits for. The stop descriptor still ends the sleep at once.
    const qsizetype toCome = BytesToCome(reply, ExpectedReply());
    if (toCome < 2) {
        return;
    }
    const qint64 ns = (toCome - 1) * 10'000'000'000LL / std::max(1, baud_);
    const qint64 left = deadline.remainingTimeNSecs();
    const qint64 sleep = left < 0 ? ns : std::min(ns, left);
    if (sleep <= 0) {
        return;
    }
    const timespec ts{static_cast<time_t>(sleep / 1'000'000'000),
                      static_cast<long>(sleep % 1'000'000'000)};
    pollfd stop{StopFd(), POLLIN, 0};
    ::ppoll(&stop, StopFd() >= 0 ? 1 : 0, &ts, nullptr);
    if (serial_.isOpen() && !serial_.waitForReadyRead(0)) {
        // Nothing more yet is no error of the line (a short reply, say: the
        // wait for readable bytes goes on until the deadline); a device gone
        // is.
        NoteError();
    }
}

QByteArray BlockingLine::WaitForQuiet(int quietMs, int limitMs, qint64* firstMs)
{
    // As libmodbus recovers from a lost reply: wait a further timeout, then
    // flush; here the wait starts again with each byte, so that a late
    // reply still coming in is waited for whole.
    QByteArray came;
    *firstMs = -1;
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer limit(limitMs, Qt::PreciseTimer);
    while (IsOpen() && !Stopped()) {
        const int wait = static_cast<int>(std::min<qint64>(quietMs, limit.remainingTime()));
        if (wait <= 0 || !WaitReadable(wait)) {
            break;
        }
        const QByteArray bytes = serial_.readAll();
        if (!bytes.isEmpty() && *firstMs < 0) {
            *firstMs = clock.elapsed();
        }
        came += bytes;
    }
    if (serial_.isOpen()) {
        came += serial_.readAll();
        serial_.clear(QSerialPort::Input);
    }
    return came;
}

}  // namespace tq::link
