// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>

#include <sys/stat.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "form/measurement_query.h"
#include "form/response_handler.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "link/serial_port.h"
#include "tests/faults/pty_station.h"
#include "tests/faults/unprivileged.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/qt_printers.h"

// A port that cannot be opened: COM3 names a device that is not there, that
// is no serial device, that the user may not open, or that another program
// holds. Start-up says nothing (opening is best-effort), the first query tells
// the operator and clears CommOK, and once COM3 reaches a usable device and
// is chosen again, queries work.

namespace {

enum class Obstacle
{
    NoSuchDevice,
    NotATerminal,
    NoPermission,
    InUse,
};

// What the operator saw, in an order that can cross a pipe from a child.
struct Outcome
{
    bool openAfterStartUp = false;
    bool commOkAfterStartUp = false;
    std::vector<ShownMessage> messages;
    Indicator indicator = Indicator::Busy;
    bool commOkAfterQuery = true;
    bool openAfterChoosingAgain = false;
    QString temperatureAfterChoosingAgain;
};

QByteArray Serialized(const Outcome& o)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << o.openAfterStartUp << o.commOkAfterStartUp << static_cast<int>(o.indicator)
        << o.commOkAfterQuery << o.openAfterChoosingAgain << o.temperatureAfterChoosingAgain
        << o.messages;
    return bytes;
}

Outcome Deserialized(const QByteArray& bytes)
{
    Outcome o;
    QDataStream in(bytes);
    int indicator = 0;
    in >> o.openAfterStartUp >> o.commOkAfterStartUp >> indicator >> o.commOkAfterQuery >>
        o.openAfterChoosingAgain >> o.temperatureAfterChoosingAgain >> o.messages;
    o.indicator = static_cast<Indicator>(indicator);
    return o;
}

// Start-up, a query, then a usable device behind COM3 and the port chosen again.
Outcome OperatorFlow(const QString& programDir)
{
    Outcome o;
    // Made now and not when it is linked, so that it outlives the port: see
    // ~PseudoTerminal.
    PseudoTerminal usable;
    MemoryPanel panel;
    SerialPort port(programDir);
    WirePort(panel, port);
    QFile settings(QDir(programDir).filePath(QStringLiteral("comm.set")));
    if (settings.open(QIODevice::WriteOnly)) {
        settings.write("3,9600\r\n");
        settings.close();
    }
    Form_Load(panel, port, programDir);
    o.openAfterStartUp = port.PortOpen();
    o.commOkAfterStartUp = panel.Var().CommOK;

    comDoOnce_Click(panel, port);
    o.messages = panel.messages;
    o.indicator = panel.CurrentIndicator();
    o.commOkAfterQuery = panel.Var().CommOK;

    QFile::remove(QDir(programDir).filePath(QStringLiteral("COM3")));
    usable.LinkInto(programDir, QStringLiteral("COM3"));
    panel.SetListIndex(List::Combo1, 2);
    Combo1_Click(panel, port);
    o.openAfterChoosingAgain = port.PortOpen();
    comDoOnce_Click(panel, port);
    if (usable.Read(8, kLineWaitMs).size() == 8) {
        usable.Write(Reply(2500, 6000));
        SpinUntil([&] { return panel.Text(Field::txtValue0) != QLatin1String("0"); }, kLineWaitMs);
    }
    o.temperatureAfterChoosingAgain = panel.Text(Field::txtValue0);
    return o;
}

struct Unopenable
{
    const char* name;
    Obstacle obstacle;
};

// Failures name the case.
void PrintTo(const Unopenable& c, std::ostream* os)
{
    *os << c.name;
}

class PortCannotBeOpened : public ::testing::TestWithParam<Unopenable>
{
};

TEST_P(PortCannotBeOpened, TheFirstQueryTellsAndChoosingAUsablePortRecovers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString com3 = QDir(dir.path()).filePath(QStringLiteral("COM3"));
    PseudoTerminal device;
    ASSERT_TRUE(device.IsOpen());
    std::optional<SerialPort> holder;
    bool asNobody = false;

    switch (GetParam().obstacle) {
        case Obstacle::NoSuchDevice:
            ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/ttyUSB0"), com3));
            break;
        case Obstacle::NotATerminal: {
            QFile file(com3);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            break;
        }
        case Obstacle::NoPermission:
            ASSERT_FALSE(device.LinkInto(dir.path(), QStringLiteral("COM3")).isEmpty());
            ASSERT_EQ(::chmod(device.SlavePath().toLocal8Bit().constData(), 0), 0);
            // A privileged user opens any device whatever its permissions, so
            // the operator is played by an unprivileged child process.
            asNobody = Privileged();
            if (asNobody) {
                ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0777), 0);
            }
            break;
        case Obstacle::InUse:
            ASSERT_FALSE(device.LinkInto(dir.path(), QStringLiteral("COM3")).isEmpty());
            holder.emplace(dir.path());
            ASSERT_TRUE(holder->SetCommPort(3));
            ASSERT_TRUE(holder->SetPortOpen(true));
            break;
    }

    std::optional<Outcome> seen;
    if (asNobody) {
        const QString path = dir.path();
        const ChildReport report = RunAsNobody([&] { return Serialized(OperatorFlow(path)); });
        if (!report.couldDrop) {
            GTEST_SKIP() << "this system lets no process give up root for the user nobody, so "
                            "no user here lacks permission to open the device";
        }
        ASSERT_TRUE(report.bytes.has_value()) << "the unprivileged child did not report";
        seen = Deserialized(*report.bytes);
    } else {
        seen = OperatorFlow(dir.path());
    }

    EXPECT_FALSE(seen->openAfterStartUp);
    EXPECT_TRUE(seen->commOkAfterStartUp);  // start-up does not know yet
    EXPECT_EQ(seen->messages, PortErrorMessage());
    EXPECT_EQ(seen->indicator, Indicator::NotConnected);
    EXPECT_FALSE(seen->commOkAfterQuery);
    EXPECT_TRUE(seen->openAfterChoosingAgain);
    EXPECT_EQ(seen->temperatureAfterChoosingAgain, "25.00");
}

INSTANTIATE_TEST_SUITE_P(Obstacles, PortCannotBeOpened,
                         ::testing::Values(Unopenable{"NoSuchDevice", Obstacle::NoSuchDevice},
                                           Unopenable{"NotATerminal", Obstacle::NotATerminal},
                                           Unopenable{"NoPermission", Obstacle::NoPermission},
                                           Unopenable{"InUse", Obstacle::InUse}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
