// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <QByteArray>

namespace tq::test {

// A TCP server on a loopback port that plays a device server by a script,
// on a thread of its own (the network line waits on the test's thread while
// it connects). Each connection runs the script once; the script reads and
// writes through the Connection and returns when it is done, which closes
// the connection.
class FakeLineServer
{
public:
    class Connection
    {
    public:
        explicit Connection(int fd, std::atomic<bool>* stop) : fd_(fd), stop_(stop) {}
        // Reads until `n` bytes in all have come (since the connection began)
        // or timeoutMs passed; returns everything received so far.
        QByteArray ReadUntil(qsizetype n, int timeoutMs);
        // Reads until `done` holds for what has come, or timeoutMs passed.
        QByteArray ReadUntil(const std::function<bool(const QByteArray&)>& done, int timeoutMs);
        void Write(const QByteArray& bytes);
        // Waits until the peer closes or the server stops.
        void WaitForClose();
        QByteArray Received() const
        {
            return received_;
        }

    private:
        bool ReadSome(int timeoutMs);
        int fd_;
        std::atomic<bool>* stop_;
        QByteArray received_;
    };

    using Script = std::function<void(Connection&)>;

    explicit FakeLineServer(Script script);
    ~FakeLineServer();
    FakeLineServer(const FakeLineServer&) = delete;
    FakeLineServer& operator=(const FakeLineServer&) = delete;

    quint16 Port() const
    {
        return port_;
    }
    // What the last finished connection received.
    QByteArray LastReceived() const;
    int Connections() const
    {
        return connections_;
    }

private:
    void Run();

    Script script_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    QByteArray lastReceived_;
    std::thread thread_;
};

// A loopback port whose server never answers a connect: its accept queue is
// held full by a connection of its own, so the kernel drops further SYNs and
// a client's connect waits (as for a host that is switched off).
class DeafListener
{
public:
    DeafListener();
    ~DeafListener();
    DeafListener(const DeafListener&) = delete;
    DeafListener& operator=(const DeafListener&) = delete;

    quint16 Port() const
    {
        return port_;
    }
    // Whether a client's connect to the port is waiting for the SYN's answer
    // now (seen in /proc/net/tcp).
    bool ClientWaiting() const;

private:
    int listenFd_ = -1;
    int fillerFd_ = -1;
    quint16 port_ = 0;
};

}  // namespace tq::test
