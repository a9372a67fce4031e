// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QString>

namespace tq::link {

// What CommEvent reads inside the port event, with MSComm's codes. Only
// Receive is acted on; the others only raise the event counter.
enum class ComEvent
{
    None = 0,
    Receive = 2,        // RThreshold bytes have arrived
    Break = 1001,       // a break was received
    Frame = 1004,       // framing error
    Overrun = 1006,     // the device lost bytes
    RxOver = 1008,      // receive buffer overflow
    RxParity = 1009,    // parity error
    DeviceLost = 1100,  // our own: the device went away and the port is closed
};

enum class ComInputMode
{
    Text = 0,
    Binary = 1,
};

// Bytes as they crossed the line, with the time of the system call that moved
// them: the steady clock for durations (response times), the wall clock for
// showing when.
struct Stamped
{
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;
    QByteArray bytes;
};

// One crossing: a request written by Output, or a chunk read from the device.
// Received chunks carry the data bytes only (line-error marks taken out) and
// are reported when the event thread takes them over, stamped with when they
// were read; a chunk a flush discarded before that is not reported.
struct TrafficEvent
{
    enum class Direction
    {
        Written,
        Read,
    };
    Direction direction = Direction::Written;
    Stamped chunk;
};

// MSComm1, the serial port every request goes through: an event-driven byte
// pipe with a receive threshold. Every setter may also be used on a closed
// port: the values are kept and hold once the port opens, and flushes discard
// nothing. A setter returns false where the port refused the value.
class Port
{
public:
    virtual ~Port();

    // Selects COMn. Refused for numbers no port can have.
    virtual bool SetCommPort(int n) = 0;
    virtual int CommPort() const = 0;

    // Line settings as "rate,parity,data bits,stop bits", e.g. "9600,N,8,1".
    virtual bool SetSettings(const QString& settings) = 0;
    virtual QString Settings() const = 0;

    // True only while the device is really open.
    virtual bool PortOpen() const = 0;
    // Opens (true) or closes (false); returns whether the port is now as asked.
    virtual bool SetPortOpen(bool open) = 0;

    virtual void SetInputMode(ComInputMode mode) = 0;
    virtual ComInputMode InputMode() const = 0;
    // 0: Input returns everything buffered.
    virtual void SetInputLen(int n) = 0;

    virtual int InBufferCount() const = 0;
    // 0 discards every unread received byte.
    virtual void SetInBufferCount(int n) = 0;
    virtual int OutBufferCount() const = 0;
    // 0 discards pending output.
    virtual void SetOutBufferCount(int n) = 0;

    // 0: no receive events; n >= 1: one receive event once n or more bytes are
    // buffered. The next one comes after the buffer has been read or flushed.
    virtual void SetRThreshold(int n) = 0;
    virtual int RThreshold() const = 0;
    // 0: no transmit events (the only value used).
    virtual void SetSThreshold(int n) = 0;

    // Transmits the bytes in order; false if nothing could be written.
    virtual bool Output(const QByteArray& bytes) = 0;
    // Returns and consumes everything buffered.
    virtual QByteArray Input() = 0;

    // The event being delivered.
    virtual ComEvent CommEvent() const = 0;

    // OnComm: raised on the event thread for every port event.
    void SetOnComm(std::function<void()> handler);
    // Raised on the event thread for every request written and every chunk
    // read, oldest first; a chunk is reported before the receive event it
    // causes. The observer must not use the port.
    void SetOnTraffic(std::function<void(const TrafficEvent&)> observer);

protected:
    void RaiseOnComm();
    void RaiseTraffic(const TrafficEvent& event);

private:
    std::function<void()> onComm_;
    std::function<void(const TrafficEvent&)> onTraffic_;
};

// Arms reception right after a port is opened: RThreshold 1, binary input.
void OpenOnComm(Port& port);

// Parses "rate,parity,data,stop". Accepts positive rates, parity N, E, O, M or
// S, 5 to 8 data bits and 1, 1.5 or 2 stop bits.
struct LineSettings
{
    int rate = 0;
    char parity = 'N';
    int dataBits = 8;
    double stopBits = 1;
};
bool ParseLineSettings(const QString& text, LineSettings* out);

}  // namespace tq::link
