// SPDX-License-Identifier: GPL-3.0-or-later
// Port list entries that ports.map gives to lines across the network: the
// tool tip names the remote end and says whether its server answers.
#include <optional>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFont>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/event_loop.h"
#include "tests/support/fake_line_server.h"
#include "tests/support/layer_names.h"
#include "window_fixture.h"

namespace {

// A loopback port nobody listens on.
quint16 ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class RemoteEntryTest : public WindowTest
{
protected:
    QString Tip(int n) const
    {
        return Combo()->itemData(n - 1, Qt::ToolTipRole).toString();
    }
    bool Bold(int n) const
    {
        return Combo()->itemData(n - 1, Qt::FontRole).value<QFont>().bold();
    }
    QComboBox* Combo() const
    {
        return qobject_cast<QComboBox*>(Find(QStringLiteral("Combo1")));
    }
};

TEST_F(RemoteEntryTest, ToolTipShowsTheRemoteEndAndWhetherItAnswers)
{
    std::optional<FakeLineServer> running;
    running.emplace([](FakeLineServer::Connection& c) { c.WaitForClose(); });
    const quint16 port = running->Port();
    const quint16 closed = ClosedPort();
    QFile map(QDir(ProgramDir()).filePath(QStringLiteral("ports.map")));
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    map.write(QStringLiteral("COM9=tcp://127.0.0.1:%1\nCOM10=rfc2217://127.0.0.1:%2\n"
                             "COM11=tcp://127.0.0.1\n")
                  .arg(port)
                  .arg(closed)
                  .toUtf8());
    map.close();
    Create();
    ASSERT_NE(Combo(), nullptr);

    EXPECT_TRUE(Tip(9).contains(QStringLiteral("COM9 → tcp://127.0.0.1:%1").arg(port)))
        << Tip(9).toStdString();
    // A raw line's rate is the server's, and the tip says the tool's is ignored.
    EXPECT_TRUE(Tip(9).contains(QStringLiteral("不起作用"))) << Tip(9).toStdString();
    EXPECT_TRUE(Tip(10).contains(QStringLiteral("RFC 2217"))) << Tip(10).toStdString();
    EXPECT_TRUE(Tip(11).contains(QStringLiteral("无法使用"))) << Tip(11).toStdString();

    // Made and started, the list not dropped down: nothing has connected to
    // the server, which may take one client only and is the line start-up
    // opens.
    SpinFor(200);
    EXPECT_EQ(running->Connections(), 0);
    window_->show();
    Combo()->showPopup();
    Combo()->hidePopup();

    ASSERT_TRUE(SpinUntil([&] { return Tip(9).contains(QStringLiteral("服务器应答")); }, 5000))
        << Tip(9).toStdString();
    EXPECT_TRUE(Bold(9));
    ASSERT_TRUE(SpinUntil([&] { return Tip(10).contains(QStringLiteral("服务器无应答")); }, 5000))
        << Tip(10).toStdString();
    EXPECT_FALSE(Bold(10));
    EXPECT_FALSE(Bold(11));

    // The line the tool holds is not connected to again (a server taking one
    // client would drop it): the tip says it is in use.
    // The one check so far has come and gone on the server's side.
    ASSERT_TRUE(SpinUntil([&] { return running->Connections() == 1; }, 5000));
    port_.SetPortOpen(false);
    ASSERT_TRUE(port_.SetCommPort(9));
    ASSERT_TRUE(port_.SetPortOpen(true));
    window_->show();
    Combo()->showPopup();
    Combo()->hidePopup();
    EXPECT_TRUE(Tip(9).contains(QStringLiteral("正在使用"))) << Tip(9).toStdString();
    EXPECT_TRUE(Bold(9));
    SpinFor(200);
    EXPECT_EQ(running->Connections(), 1);
    port_.SetPortOpen(false);

    // Stopped since: the next drop-down finds out, and the mark goes.
    running.reset();
    window_->show();
    Combo()->showPopup();
    Combo()->hidePopup();
    ASSERT_TRUE(SpinUntil([&] { return Tip(9).contains(QStringLiteral("服务器无应答")); }, 5000))
        << Tip(9).toStdString();
    EXPECT_FALSE(Bold(9));
}

}  // namespace
