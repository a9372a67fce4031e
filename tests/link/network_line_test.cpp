// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include "link/com_numbers.h"
#include "link/line_choice.h"
#include "link/network_line.h"
#include "link/network_port.h"
#include "link/remote_address.h"
#include "link/telnet_com_port.h"
#include "tests/support/event_loop.h"
#include "tests/support/fake_line_server.h"
#include "tests/support/fake_port_listing.h"
#include "tests/support/layer_names.h"
#include "tests/support/qt_printers.h"

// The network line against a small device server played by the test: the
// Telnet COM port option byte by byte, and what a line does when the server
// refuses, stays silent, closes, or splits and escapes its replies.

namespace {

using tq::link::LineSettings;
using tq::link::NetworkLine;
using tq::link::NetworkPort;
using tq::link::RemoteAddress;
using tq::link::TelnetComPort;
using tq::test::FakeLineServer;

QByteArray H(const char* hex)
{
    return QByteArray::fromHex(hex);
}

const QByteArray kIacDoCom = H("fffd2c");
const QByteArray kIacDontCom = H("fffe2c");
const QByteArray kQuery = H("010300000002c40b");
// A reply holding 0xFF bytes (registers 0x00FF and 0xFF00), which Telnet
// must carry intact.
const QByteArray kReplyWithFf = H("01030400ffff00");

// ---- The codec: what the server sends, what comes out, what is answered.

struct FeedCase
{
    const char* name;
    QByteArray in;
    QByteArray data;
    QByteArray answer;
    TelnetComPort::Option option;
};

class TelnetFeed : public ::testing::TestWithParam<FeedCase>
{
};

TEST_P(TelnetFeed, DataAnswersAndOptionState)
{
    const FeedCase& c = GetParam();
    // Whole, and one byte at a time: a command may be split anywhere.
    for (const bool bytewise : {false, true}) {
        TelnetComPort t;
        QByteArray answer;
        QByteArray data;
        if (bytewise) {
            for (const char b : c.in) {
                data += t.Feed(QByteArray(1, b), &answer);
            }
        } else {
            data = t.Feed(c.in, &answer);
        }
        EXPECT_EQ(data.toHex(' '), c.data.toHex(' ')) << (bytewise ? "byte by byte" : "whole");
        EXPECT_EQ(answer.toHex(' '), c.answer.toHex(' ')) << (bytewise ? "byte by byte" : "whole");
        EXPECT_EQ(t.ComPortOption(), c.option);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rfc2217, TelnetFeed,
    ::testing::Values(
        FeedCase{"PlainData", H("0103"), H("0103"), {}, TelnetComPort::Option::Pending},
        FeedCase{
            "DoubledIacIsOneFf", H("01ffff03"), H("01ff03"), {}, TelnetComPort::Option::Pending},
        FeedCase{"OptionAccepted",
                 H("fffd2c") + H("0102"),
                 H("0102"),
                 {},
                 TelnetComPort::Option::Accepted},
        FeedCase{"OptionRefused", H("fffe2c"), {}, {}, TelnetComPort::Option::Refused},
        // ser2net asks to echo and to suppress go-ahead: refused once each,
        // asked twice answered once (no negotiation loop).
        FeedCase{"OtherOptionsRefusedOnce",
                 H("fffb01fffb01fffd03"),
                 {},
                 H("fffe01fffc03"),
                 TelnetComPort::Option::Pending},
        FeedCase{
            "BinaryAgreedWithoutAnswer", H("fffb00fffd00"), {}, {}, TelnetComPort::Option::Pending},
        // SET-BAUDRATE answered (101) with 9600, then data: the answer is no data.
        FeedCase{"BaudAnswerIsNoData",
                 H("fffa2c6500002580fff0") + H("0a"),
                 H("0a"),
                 {},
                 TelnetComPort::Option::Pending},
        // An escaped 0xFF inside a value (rate 0x0000FF00... any) stays in it.
        FeedCase{"IacInsideAnswer",
                 H("fffa2c650000ffff00fff0") + H("0b"),
                 H("0b"),
                 {},
                 TelnetComPort::Option::Pending},
        // Line and modem state notices (106, 107) come unasked.
        FeedCase{"NoticesIgnored",
                 H("fffa2c6a00fff0fffa2c6b30fff0") + H("0c"),
                 H("0c"),
                 {},
                 TelnetComPort::Option::Pending},
        FeedCase{"NopAndGoAheadDropped",
                 H("fff1fff9") + H("0d"),
                 H("0d"),
                 {},
                 TelnetComPort::Option::Pending}),
    [](const ::testing::TestParamInfo<FeedCase>& i) { return std::string(i.param.name); });

TEST(TelnetCommands, LineSettingsAndPurgeAsOnTheWire)
{
    LineSettings s;
    s.rate = 19200;
    s.parity = 'E';
    s.dataBits = 8;
    s.stopBits = 1;
    EXPECT_EQ(TelnetComPort::LineCommands(s).toHex(' '), H("fffa2c0100004b00fff0"
                                                           "fffa2c0208fff0"
                                                           "fffa2c0303fff0"
                                                           "fffa2c0401fff0"
                                                           "fffa2c0501fff0")
                                                             .toHex(' '));
    // A rate with 0xFF in it goes escaped.
    s.rate = 0xFF;
    EXPECT_TRUE(TelnetComPort::LineCommands(s).startsWith(H("fffa2c01000000fffffff0")));
    EXPECT_EQ(TelnetComPort::PurgeCommand(TelnetComPort::kPurgeReceived).toHex(' '),
              H("fffa2c0c01fff0").toHex(' '));
    EXPECT_EQ(TelnetComPort::Escape(H("01ff02ffff")).toHex(' '), H("01ffff02ffffffff").toHex(' '));
    EXPECT_EQ(TelnetComPort::Greeting().toHex(' '), H("fffb2cfffb00fffd00").toHex(' '));
}

// ---- Against the played server.

RemoteAddress At(RemoteAddress::Kind kind, quint16 port)
{
    RemoteAddress a;
    a.kind = kind;
    a.host = QStringLiteral("127.0.0.1");
    a.port = port;
    return a;
}

LineSettings Line9600()
{
    LineSettings s;
    s.rate = 9600;
    return s;
}

// What a well-behaved rfc2217 server does up to the first request: accept
// the option and answer the four settings.
void Negotiate(FakeLineServer::Connection& c)
{
    c.ReadUntil([](const QByteArray& got) { return got.contains(H("fffa2c0501fff0")); }, 3000);
    c.Write(kIacDoCom + H("fffa2c6500002580fff0fffa2c6608fff0fffa2c6701fff0fffa2c6801fff0"));
}

enum class Kind
{
    Port,  // the window's NetworkPort
    Line,  // the command line's NetworkLine
};

// Opens either kind and runs one request, so that every fault is seen by both.
struct Client
{
    explicit Client(Kind k) : kind(k) {}
    bool Open(const RemoteAddress& a, QString* error)
    {
        if (kind == Kind::Line) {
            return line.Open(a, Line9600(), error);
        }
        port.SetAddress(a);
        tq::link::OpenOnComm(port);
        port.SetOnComm([this] { events.push_back(port.CommEvent()); });
        const bool ok = port.SetPortOpen(true);
        *error = port.OpenError();
        return ok;
    }
    // Sends the query and takes up to `length` bytes within timeoutMs.
    QByteArray Ask(const QByteArray& request, int length, int timeoutMs)
    {
        auto whole = [length](const QByteArray& b) { return b.size() >= length; };
        if (kind == Kind::Line) {
            QByteArray reply;
            if (line.Send(request, timeoutMs)) {
                line.Receive(&reply, timeoutMs, whole);
            }
            return reply;
        }
        port.SetInBufferCount(0);
        QByteArray reply;
        if (port.Output(request)) {
            tq::test::SpinUntil(
                [&] {
                    reply += port.Input();
                    return whole(reply) || !port.PortOpen();
                },
                timeoutMs);
        }
        return reply;
    }
    bool Lost() const
    {
        if (kind == Kind::Line) {
            return line.Lost();
        }
        return std::count(events.begin(), events.end(), tq::link::ComEvent::DeviceLost) == 1 &&
               !port.PortOpen();
    }

    Kind kind;
    NetworkLine line;
    NetworkPort port;
    std::vector<tq::link::ComEvent> events;
};

class NetworkFaults : public ::testing::TestWithParam<Kind>
{
};

TEST_P(NetworkFaults, OptionRefusedFailsTheOpenWithTheReason)
{
    FakeLineServer server([](FakeLineServer::Connection& c) {
        c.ReadUntil(3, 3000);
        c.Write(kIacDontCom);
        c.WaitForClose();
    });
    Client client(GetParam());
    QString error;
    EXPECT_FALSE(client.Open(At(RemoteAddress::Kind::Rfc2217, server.Port()), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("refused COM port control"))) << error.toStdString();
}

TEST_P(NetworkFaults, OptionUnansweredFailsTheOpenInTime)
{
    FakeLineServer server([](FakeLineServer::Connection& c) { c.WaitForClose(); });
    Client client(GetParam());
    QString error;
    EXPECT_FALSE(client.Open(At(RemoteAddress::Kind::Rfc2217, server.Port()), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("did not answer"))) << error.toStdString();
}

// ser2net on a pseudo-terminal never answers SET-CONTROL; a server that
// answers none of the settings still gets its line used.
TEST_P(NetworkFaults, SettingsUnansweredStillCarryRequests)
{
    FakeLineServer server([](FakeLineServer::Connection& c) {
        c.ReadUntil(3, 3000);
        c.Write(kIacDoCom);
        const qsizetype before =
            c.ReadUntil([](const QByteArray& got) { return got.contains(H("fffa2c0501fff0")); },
                        3000)
                .size();
        c.ReadUntil(before + kQuery.size(), 5000);
        if (c.Received().endsWith(kQuery)) {
            c.Write(H("0103040000000000"));
        }
        c.WaitForClose();
    });
    Client client(GetParam());
    QString error;
    ASSERT_TRUE(client.Open(At(RemoteAddress::Kind::Rfc2217, server.Port()), &error))
        << error.toStdString();
    EXPECT_EQ(client.Ask(kQuery, 8, 3000).toHex(' '), H("0103040000000000").toHex(' '));
}

TEST_P(NetworkFaults, ReplyWithFfArrivesIntactAndRequestGoesEscaped)
{
    const QByteArray request = H("01060001ff00d9fa");  // holds 0xFF
    FakeLineServer server([&](FakeLineServer::Connection& c) {
        Negotiate(c);
        const qsizetype start = c.Received().size();
        // The purge before the request, then the request with 0xFF doubled:
        // only that is answered.
        const QByteArray expected =
            TelnetComPort::PurgeCommand(TelnetComPort::kPurgeReceived) + H("01060001ffff00d9fa");
        const QByteArray got =
            c.ReadUntil([&](const QByteArray& b) { return b.mid(start).contains(expected); }, 3000);
        if (got.mid(start).contains(expected)) {
            c.Write(TelnetComPort::Escape(kReplyWithFf));
        }
        c.WaitForClose();
    });
    Client client(GetParam());
    QString error;
    ASSERT_TRUE(client.Open(At(RemoteAddress::Kind::Rfc2217, server.Port()), &error))
        << error.toStdString();
    EXPECT_EQ(client.Ask(request, kReplyWithFf.size(), 3000).toHex(' '), kReplyWithFf.toHex(' '));
}

// A reply split over several TCP segments with pauses between them is put
// together again, on both kinds of line.
TEST_P(NetworkFaults, ReplySplitAcrossSegmentsIsWhole)
{
    const QByteArray reply = H("01030409c41770b646");
    for (const auto kind : {RemoteAddress::Kind::Tcp, RemoteAddress::Kind::Rfc2217}) {
        FakeLineServer server([&](FakeLineServer::Connection& c) {
            if (kind == RemoteAddress::Kind::Rfc2217) {
                Negotiate(c);
            }
            const qsizetype start = c.Received().size();
            c.ReadUntil([&](const QByteArray& b) { return b.mid(start).endsWith(kQuery); }, 3000);
            for (const QByteArray& part : {reply.left(2), reply.mid(2, 4), reply.mid(6)}) {
                c.Write(part);
                QThread::msleep(30);
            }
            c.WaitForClose();
        });
        Client client(GetParam());
        QString error;
        ASSERT_TRUE(client.Open(At(kind, server.Port()), &error)) << error.toStdString();
        EXPECT_EQ(client.Ask(kQuery, reply.size(), 3000).toHex(' '), reply.toHex(' '));
    }
}

// A server that takes the connection and never says a word: a raw line
// opens (there is nothing to negotiate) and the request times out, the line
// still open.
TEST_P(NetworkFaults, SilentServerTimesOutWithoutLosingTheLine)
{
    FakeLineServer server([](FakeLineServer::Connection& c) { c.WaitForClose(); });
    Client client(GetParam());
    QString error;
    ASSERT_TRUE(client.Open(At(RemoteAddress::Kind::Tcp, server.Port()), &error))
        << error.toStdString();
    EXPECT_TRUE(client.Ask(kQuery, 9, 300).isEmpty());
    EXPECT_FALSE(client.Lost());
}

// A server that closes at once (ser2net turning a second client away from
// a port in use): neither kind of line opens, and the server's own words,
// when it said any, are in the reason.
TEST_P(NetworkFaults, ServerClosingAtOnceFailsTheOpenWithItsWords)
{
    struct Closing
    {
        const char* name;
        QByteArray says;
        const char* reason;
    };
    for (const Closing& how :
         {Closing{"silent", {}, "the server closed the connection"},
          Closing{"in use", "Port already in use\r\n",
                  "the server closed the connection: Port already in use"},
          // Bytes that are no words are not quoted.
          Closing{"binary", H("01ff0203"), "the server closed the connection"}}) {
        FakeLineServer server([&](FakeLineServer::Connection& c) { c.Write(how.says); });
        for (const auto kind : {RemoteAddress::Kind::Tcp, RemoteAddress::Kind::Rfc2217}) {
            SCOPED_TRACE(std::string(how.name) +
                         (kind == RemoteAddress::Kind::Tcp ? " tcp" : " rfc2217"));
            Client client(GetParam());
            QString error;
            EXPECT_FALSE(client.Open(At(kind, server.Port()), &error));
            EXPECT_TRUE(error.endsWith(QString::fromUtf8(how.reason))) << error.toStdString();
        }
    }
}

// The command line's stop (its signal pipe) ends the connect and the
// negotiation at once, and the reason says so.
TEST(NetworkLineStop, AStopEndsConnectAndNegotiation)
{
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    {
        // Connected, never negotiating: the stop comes once the client's
        // offer of the option is in.
        FakeLineServer server([&](FakeLineServer::Connection& c) {
            c.ReadUntil(3, 3000);
            [[maybe_unused]] const ssize_t n = ::write(stop[1], "x", 1);
            c.WaitForClose();
        });
        NetworkLine line;
        line.SetStopFd(stop[0]);
        QString error;
        EXPECT_FALSE(
            line.Open(At(RemoteAddress::Kind::Rfc2217, server.Port()), Line9600(), &error));
        EXPECT_EQ(error.toStdString(), "stopped while setting up the line");
    }
    for (const auto kind : {RemoteAddress::Kind::Tcp, RemoteAddress::Kind::Rfc2217}) {
        // The connect itself never answered.
        tq::test::DeafListener deaf;
        ASSERT_NE(deaf.Port(), 0);
        NetworkLine line;
        line.SetStopFd(stop[0]);
        QString error;
        EXPECT_FALSE(line.Open(At(kind, deaf.Port()), Line9600(), &error));
        EXPECT_EQ(error.toStdString(), "stopped while connecting");
    }
    ::close(stop[0]);
    ::close(stop[1]);
}

// The connection ends while the line is in use: after the reply that came,
// the window's port reads closed and says so once; opening again connects.
TEST(NetworkPortDrop, ServerGoneMidUseIsOneDeviceLostAndReopenWorks)
{
    const QByteArray reply = H("01030409c41770b646");
    FakeLineServer server([&](FakeLineServer::Connection& c) {
        c.ReadUntil(kQuery.size(), 3000);
        c.Write(reply);
    });
    Client client(Kind::Port);
    QString error;
    ASSERT_TRUE(client.Open(At(RemoteAddress::Kind::Tcp, server.Port()), &error))
        << error.toStdString();
    EXPECT_EQ(client.Ask(kQuery, reply.size(), 3000).toHex(' '), reply.toHex(' '));
    ASSERT_TRUE(tq::test::SpinUntil([&] { return client.Lost(); }, 3000));
    tq::test::SpinFor(50);
    EXPECT_EQ(
        std::count(client.events.begin(), client.events.end(), tq::link::ComEvent::DeviceLost), 1);
    ASSERT_TRUE(client.port.SetPortOpen(true)) << client.port.OpenError().toStdString();
    EXPECT_EQ(client.Ask(kQuery, reply.size(), 3000).toHex(' '), reply.toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(Both, NetworkFaults, ::testing::Values(Kind::Port, Kind::Line),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return std::string(i.param == Kind::Port ? "Port" : "Line");
                         });

}  // namespace

namespace {

struct AddressCase
{
    const char* name;
    const char* text;
    bool ok;
    tq::link::RemoteAddress::Kind kind;
    const char* host;
    int port;
    const char* error;  // part of the reason when refused
};

class RemoteAddressParse : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(RemoteAddressParse, AcceptsTheTwoKindsAndSaysWhatIsWrong)
{
    const AddressCase& c = GetParam();
    QString error;
    const auto a = tq::link::ParseRemoteAddress(QString::fromUtf8(c.text), &error);
    ASSERT_EQ(a.has_value(), c.ok) << error.toStdString();
    if (c.ok) {
        EXPECT_EQ(a->kind, c.kind);
        EXPECT_EQ(a->host.toStdString(), c.host);
        EXPECT_EQ(a->port, c.port);
        // Written back as it was given (the scheme in lower case).
        EXPECT_EQ(a->Text().toStdString(),
                  QString::fromUtf8(c.text).trimmed().toLower().toStdString());
    } else {
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
    }
}

using K = tq::link::RemoteAddress::Kind;
INSTANTIATE_TEST_SUITE_P(
    Forms, RemoteAddressParse,
    ::testing::Values(
        AddressCase{"Tcp", "tcp://10.0.0.7:4001", true, K::Tcp, "10.0.0.7", 4001, ""},
        AddressCase{"Rfc2217", "rfc2217://pi.local:2001", true, K::Rfc2217, "pi.local", 2001, ""},
        AddressCase{"Ipv6", "tcp://[::1]:4001", true, K::Tcp, "::1", 4001, ""},
        AddressCase{"Blanks", "  tcp://10.0.0.7:4001 ", true, K::Tcp, "10.0.0.7", 4001, ""},
        AddressCase{"NoPort", "tcp://10.0.0.7", false, K::Tcp, "", 0, "port number"},
        AddressCase{"PortZero", "tcp://10.0.0.7:0", false, K::Tcp, "", 0, "port number"},
        AddressCase{"PortTooBig", "tcp://127.0.0.1:99999", false, K::Tcp, "", 0,
                    "needs a port number 1 ... 65535"},
        AddressCase{"PortFarTooBig", "rfc2217://[::1]:99999999999", false, K::Tcp, "", 0,
                    "needs a port number 1 ... 65535"},
        AddressCase{"OneSlash", "rfc2217:/127.0.0.1:2000", false, K::Tcp, "", 0,
                    "is not of the form rfc2217://HOST:PORT"},
        AddressCase{"NoSlash", "TCP:127.0.0.1:2000", false, K::Tcp, "", 0,
                    "is not of the form tcp://HOST:PORT"},
        AddressCase{"OtherScheme", "udp://10.0.0.7:4001", false, K::Tcp, "", 0,
                    "only tcp:// and rfc2217://"},
        AddressCase{"Path", "tcp://10.0.0.7:4001/x", false, K::Tcp, "", 0, "HOST:PORT"},
        AddressCase{"User", "tcp://me@10.0.0.7:4001", false, K::Tcp, "", 0, "HOST:PORT"},
        AddressCase{"NoHost", "tcp://:4001", false, K::Tcp, "", 0, "HOST:PORT"}),
    [](const ::testing::TestParamInfo<AddressCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A ports.map line written by hand may give a COM number to a line across the
// network; the number is then taken, and the choice of transport follows the
// address.
TEST(RemoteComNumbers, APortsMapLineNamesANetworkLine)
{
    QTemporaryDir dir;
    QFile map(QDir(dir.path()).filePath(QStringLiteral("ports.map")));
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    map.write("COM3=tcp://10.0.0.7:4001\nCOM10 = rfc2217://pi.local:2001 \n");
    map.close();
    tq::test::FakePortListing listing;
    listing.ports = {tq::test::UsbAdapter("ttyUSB0", "A1", 1)};
    const tq::link::ComNumbers numbers(dir.path(), listing);

    const tq::link::ComReach three = numbers.Reach(3);
    EXPECT_EQ(three.via, tq::link::ComVia::Remote);
    EXPECT_EQ(three.device, "tcp://10.0.0.7:4001");
    EXPECT_FALSE(three.port.has_value());
    EXPECT_EQ(numbers.Reach(10).device, "rfc2217://pi.local:2001");
    // The adapter seen for the first time gets the next free number.
    ASSERT_EQ(numbers.NewlyNumbered().size(), 1u);
    EXPECT_EQ(numbers.NewlyNumbered()[0].number, 4);

    const tq::link::LineTarget remote = tq::link::ChooseLine(three.device);
    ASSERT_TRUE(remote.remote.has_value());
    EXPECT_EQ(remote.remote->kind, RemoteAddress::Kind::Tcp);
    const tq::link::LineTarget serial = tq::link::ChooseLine(numbers.Reach(4).device);
    EXPECT_FALSE(serial.remote.has_value());
    EXPECT_EQ(serial.device, "/dev/ttyUSB0");
    const tq::link::LineTarget wrong = tq::link::ChooseLine("tcp://10.0.0.7");
    EXPECT_FALSE(wrong.remote.has_value());
    EXPECT_FALSE(wrong.error.isEmpty());
}

}  // namespace
