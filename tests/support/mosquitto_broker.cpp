// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/mosquitto_broker.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include "tests/support/event_loop.h"

namespace tq::test {

// Binds a listener to port 0 so the system picks an unused port, reads the number back, and lets
// the server close on return; the port is free only at that moment, so another process may take it
// before a broker binds it.
quint16 FreeLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

MosquittoBroker::MosquittoBroker() = default;

MosquittoBroker::~MosquittoBroker()
{
    // Stop acts only while the process runs, so destroying a broker that was never started does
    // nothing more.
    Stop();
}

QString MosquittoBroker::Url() const
{
    // Only the plain listener's port is in the URL; the TLS listener is reached through TlsPort.
    return QStringLiteral("mqtt://127.0.0.1:%1").arg(port_);
}

void MosquittoBroker::RequireUser(const QString& user, const QString& password)
{
    passwordFile_ = dir_.filePath(QStringLiteral("passwords"));
    QFile::remove(passwordFile_);
    // -c creates the file holding just this user, and -b takes the password from the command line
    // instead of prompting for it.
    QProcess::execute(QStringLiteral("mosquitto_passwd"),
                      {QStringLiteral("-c"), QStringLiteral("-b"), passwordFile_, user, password});
    // Started as root, mosquitto reads its files as the user mosquitto.
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                           QFileDevice::ExeOther);
    // The folder gives group and others execute only, so mosquitto can open these files by name
    // without being able to list the folder.
    QFile::setPermissions(passwordFile_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

QString MosquittoBroker::CaFile() const
{
    return dir_.filePath(QStringLiteral("ca.pem"));
}

bool MosquittoBroker::AddTlsListener()
{
    // Each openssl step runs in the broker's folder, so relative names such as ca.key land there;
    // a step that takes over 60 s, crashes or exits nonzero records its command and merged output
    // in error_ and yields false.
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(dir_.path());
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            error_ = QStringLiteral("openssl %1: %2")
                         .arg(args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAll()));
            return false;
        }
        return true;
    };
    QFile ext(dir_.filePath(QStringLiteral("san.ext")));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0) {
        error_ = QStringLiteral("cannot write ") + ext.fileName();
        return false;
    }
    ext.close();
    // The && stops at the first failing step: a self-signed CA valid for two days, a server key
    // with its signing request, then the server certificate signed by that CA with the extension;
    // -nodes leaves both keys without a passphrase.
    const bool made =
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=tq2296e test CA", "-keyout", "ca.key", "-out", "ca.pem"}) &&
        run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
             "server.key", "-out", "server.csr"}) &&
        run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-out", "server.pem", "-extfile", "san.ext"});
    if (!made) {
        return false;
    }
    // Started as root, mosquitto reads its files as the user mosquitto.
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                           QFileDevice::ExeOther);
    // ca.key keeps its default mode; only the files that mosquitto or a client reads are opened to
    // group and others.
    for (const char* f : {"server.key", "server.pem", "ca.pem"}) {
        QFile::setPermissions(dir_.filePath(QLatin1String(f)),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    // The TLS port is only chosen here; the next Start writes it into the config.
    tlsPort_ = FreeLoopbackPort();
    return true;
}

bool MosquittoBroker::Start()
{
    // Stopping first lets Start restart a running broker, and port_ is kept from the earlier start
    // so clients reconnect to the same URL.
    Stop();
    if (port_ == 0) {
        port_ = FreeLoopbackPort();
    }
    const QString conf = dir_.filePath(QStringLiteral("mosquitto.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write ") + conf;
        return false;
    }
    // With persistence false nothing survives a restart, retained messages included.
    QString text = QStringLiteral("listener %1 127.0.0.1\npersistence false\n").arg(port_);
    if (tlsPort_ != 0) {
        // certfile and keyfile after the second listener line apply to that listener, making it
        // the TLS one; it too binds loopback only.
        text += QStringLiteral("listener %1 127.0.0.1\ncertfile %2\nkeyfile %3\n")
                    .arg(tlsPort_)
                    .arg(dir_.filePath(QStringLiteral("server.pem")),
                         dir_.filePath(QStringLiteral("server.key")));
    }
    // An empty passwordFile_ means RequireUser was never called, so anonymous clients are let in.
    text += passwordFile_.isEmpty()
                ? QStringLiteral("allow_anonymous true\n")
                : QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwordFile_);
    f.write(text.toUtf8());
    f.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start mosquitto: ") + process_.errorString();
        return false;
    }
    // Tries a TCP connection to the plain port each round for up to 20 s; the first accepted one
    // ends the wait. The TLS listener is not probed.
    const bool up = SpinUntil(
        [&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port_);
            return s.waitForConnected(200);
        },
        20000);
    if (!up) {
        // With merged channels readAll also holds mosquitto's own error text, such as a port
        // already in use.
        error_ =
            QStringLiteral("mosquitto did not listen: ") + QString::fromUtf8(process_.readAll());
    }
    return up;
}

void MosquittoBroker::Stop()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        // mosquitto gets 5 s to end on SIGTERM before SIGKILL.
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
}

MqttSubscriber::~MqttSubscriber()
{
    Stop();
}

bool MqttSubscriber::Start(quint16 port, const QStringList& topics, const QStringList& login)
{
    QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("-F"), QStringLiteral("%r %t %p")};
    // login is appended as raw arguments, e.g. {"-u", "user", "-P", "pw"}, and given to
    // mosquitto_pub below too, so the probe passes the same checks.
    args += login;
    // probe/ready is added to the caller's topics so the probe can come back to this subscriber.
    for (const QString& t : topics + QStringList{QStringLiteral("probe/ready")}) {
        args << QStringLiteral("-t") << t;
    }
    process_.start(QStringLiteral("mosquitto_sub"), args);
    if (!process_.waitForStarted(10000)) {
        return false;
    }
    // Subscribed once a message of its own comes back through the broker.
    const QString probe = QStringLiteral("0 probe/ready ready");
    // A probe published before the subscription took effect is lost, so it is published again each
    // round until the line "0 probe/ready ready" (a live message) shows within 300 ms, for up to
    // 20 s. Probe lines stay in Lines().
    return SpinUntil(
        [&] {
            QProcess::execute(QStringLiteral("mosquitto_pub"),
                              QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("-p"), QString::number(port),
                                          QStringLiteral("-t"), QStringLiteral("probe/ready"),
                                          QStringLiteral("-m"), QStringLiteral("ready")} +
                                  login);
            return WaitForLine(probe, 1, 300);
        },
        20000);
}

QStringList MqttSubscriber::Lines()
{
    // text_ keeps everything read so far, so each call returns every line since the start, not
    // just new ones.
    text_ += QString::fromUtf8(process_.readAllStandardOutput());
    QStringList lines = text_.split(QLatin1Char('\n'));
    // A trailing partial line waits for its newline; an empty text splits into one empty part, so
    // no lines come back.
    lines.removeLast();  // the part after the last line end
    return lines;
}

bool MqttSubscriber::WaitForLine(const QString& line, int times, int timeoutMs)
{
    // Exact matches are counted, so times 2 waits until the same message has arrived twice.
    return SpinUntil([&] { return Lines().count(line) >= times; }, timeoutMs);
}

bool MqttSubscriber::WaitForPrefix(const QString& prefix, int times, int timeoutMs)
{
    return SpinUntil(
        [&] {
            int n = 0;
            for (const QString& l : Lines()) {
                n += l.startsWith(prefix) ? 1 : 0;
            }
            return n >= times;
        },
        timeoutMs);
}

void MqttSubscriber::Stop()
{
    if (process_.state() != QProcess::NotRunning) {
        // Output is read both before and after terminate, so lines printed just before the end
        // still reach text_.
        text_ += QString::fromUtf8(process_.readAllStandardOutput());
        process_.terminate();
        process_.waitForFinished(5000);
        text_ += QString::fromUtf8(process_.readAllStandardOutput());
    }
}

}  // namespace tq::test
