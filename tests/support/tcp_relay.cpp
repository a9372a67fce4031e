// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/tcp_relay.h"

#include <QTcpSocket>
#include <QTimer>

namespace tq::test {

bool DelayedRelay::Listen()
{
    connect(&server_, &QTcpServer::newConnection, this, &DelayedRelay::Take);
    // Port 0 lets the system choose the port, which Port reads back from the server.
    return server_.listen(QHostAddress::LocalHost, 0);
}

void DelayedRelay::Take()
{
    // Loops until no connection is pending, because one newConnection signal can stand for
    // several.
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        // With the relay as parent, each client is deleted with the relay, and each upstream
        // socket with its client.
        client->setParent(this);
        // What the client sends before the delay waits in its socket.
        QTimer::singleShot(delayMs_, client, [this, client] {
            auto* up = new QTcpSocket(client);
            // Data that piled up during the delay and the upstream connect is sent once the
            // upstream connects.
            connect(up, &QTcpSocket::connected, client,
                    [client, up] { up->write(client->readAll()); });
            connect(client, &QTcpSocket::readyRead, up, [client, up] {
                // Until the upstream is connected, data stays in the client's buffer for the
                // connected handler to send.
                if (up->state() == QAbstractSocket::ConnectedState) {
                    up->write(client->readAll());
                }
            });
            connect(up, &QTcpSocket::readyRead, client,
                    [client, up] { client->write(up->readAll()); });
            // Either side disconnecting closes the other.
            connect(up, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, up, &QTcpSocket::disconnectFromHost);
            up->connectToHost(QHostAddress::LocalHost, target_);
        });
    }
}

}  // namespace tq::test
