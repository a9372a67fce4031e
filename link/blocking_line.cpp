#include "link/blocking_line.h"

#include <QDeadlineTimer>
#include <QFileInfo>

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

bool BlockingLine::Receive(QByteArray* reply, int timeoutMs,
                           const std::function<bool(const QByteArray&)>& whole)
{
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    for (;;) {
        reply->append(serial_.readAll());
        if (whole(*reply) || lost_) {
            break;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !serial_.waitForReadyRead(static_cast<int>(left))) {
            NoteError();
            // Bytes may have come with the error (a device going away after
            // its last reply); they are taken before giving up.
            reply->append(serial_.readAll());
            break;
        }
    }
    return !lost_;
}

}  // namespace tq::link
