// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tq::test {

// Debian's mosquitto broker, run by a test on a loopback port of its own,
// anonymous and without a store (a restart forgets retained messages, as a
// broker wiped by its admin would). Stopped by the destructor.
class MosquittoBroker
{
public:
    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // From the next start on, only `user` with `password` may connect.
    void RequireUser(const QString& user, const QString& password);
    // From the next start on, a second listener takes TLS with a
    // certificate for 127.0.0.1 signed by a CA made here (openssl); false
    // with Error() when openssl fails.
    bool AddTlsListener();
    quint16 TlsPort() const
    {
        return tlsPort_;
    }
    // The CA's certificate (PEM), for the client to trust.
    QString CaFile() const;
    // Starts it (on the port of the last start, when there was one) and
    // waits until it takes connections; false with Error() otherwise.
    bool Start();
    void Stop();
    quint16 Port() const
    {
        return port_;
    }
    QString Url() const;
    QString Error() const
    {
        return error_;
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    QString error_;
    QString passwordFile_;
};

// mosquitto_sub on the broker, each message as one line "RETAINED TOPIC
// PAYLOAD" (RETAINED 1 for a message the broker kept, 0 for a live one).
class MqttSubscriber
{
public:
    ~MqttSubscriber();
    bool Start(quint16 port, const QStringList& topics, const QStringList& login = {});
    // The lines so far (reads what has come).
    QStringList Lines();
    // Spins the event loop until a line equals `line` (at least `times`).
    bool WaitForLine(const QString& line, int times = 1, int timeoutMs = 20000);
    // Until a line starts with `prefix`.
    bool WaitForPrefix(const QString& prefix, int times = 1, int timeoutMs = 20000);
    void Stop();

private:
    QProcess process_;
    QString text_;
};

// A loopback TCP port free now.
quint16 FreeLoopbackPort();

}  // namespace tq::test
