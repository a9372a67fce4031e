// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/blocking_line.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>

#include <poll.h>

namespace tq::link {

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
