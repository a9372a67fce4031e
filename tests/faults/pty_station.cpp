// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/faults/pty_station.h"

#include "form/measurement_query.h"
#include "form/polling.h"
#include "form/response_handler.h"
#include "form/startup.h"
#include "protocol/frame_codec.h"
#include "tests/support/event_loop.h"
#include "tests/support/layer_names.h"

// The port is built on the settings directory, which is declared before it and so already exists;
// the pseudo-terminal is then linked into that same directory under the name COM3.
PtyStation::PtyStation() : pty(std::make_unique<PseudoTerminal>()), port(dir.Path())
{
    pty->LinkInto(dir.Path(), QStringLiteral("COM3"));
    // Each port event is counted before the response handler runs, so Send can see that an event
    // came even when the handler has already emptied the input buffer.
    port.SetOnComm([this] {
        ++events_;
        MSComm1_OnComm(panel, port);
    });
    panel.onTimer2 = [this] { Timer2_Timer(panel, port); };
}

void PtyStation::Start(const std::optional<QByteArray>& settings)
{
    if (settings) {
        dir.Put(*settings);
    }
    Form_Load(panel, port, dir.Path());
}

QByteArray PtyStation::Query()
{
    comDoOnce_Click(panel, port);
    // Reads up to 8 bytes, the length of a request frame; with the port closed it does not wait at
    // all, since nothing can have been written.
    return pty->Read(8, port.PortOpen() ? kLineWaitMs : 0);
}

void PtyStation::Send(const QByteArray& bytes)
{
    // Taken before the write, so an event raised by these very bytes is told apart from earlier
    // ones.
    const int before = events_;
    pty->Write(bytes);
    SpinUntil([&] { return events_ > before || port.InBufferCount() >= bytes.size(); },
              kLineWaitMs);
    // A few more turns of the event loop for an event that is on its way.
    SpinFor(20);
}

void PtyStation::Unplug()
{
    // Closing the master end takes the line away under the open port; the wait ends once the port
    // component reports itself closed.
    pty->CloseMaster();
    SpinUntil([this] { return !port.PortOpen(); }, kLineWaitMs);
    SpinFor(20);
}

void PtyStation::Plug()
{
    // Resetting the pointer destroys the old pseudo-terminal, and the new one gets the same COM3
    // name; the port is not reopened here, which takes ChooseCom3.
    pty = std::make_unique<PseudoTerminal>();
    pty->LinkInto(dir.Path(), QStringLiteral("COM3"));
}

void PtyStation::ChooseCom3()
{
    panel.SetListIndex(List::Combo1, 2);
    Combo1_Click(panel, port);
}

int PtyStation::PortEvents() const
{
    return events_;
}

QByteArray Reply(int temperature, int humidity)
{
    // Hex text of address 01, function 03, byte count 04, then each register as four lowercase hex
    // digits; temperature 250 and humidity 600 give 010304 00fa 0258 before the CRC is added.
    const QByteArray hex = QByteArray("010304") +
                           QByteArray::number(temperature, 16).rightJustified(4, '0') +
                           QByteArray::number(humidity, 16).rightJustified(4, '0');
    return WithCrc(hex.constData());
}

std::vector<ShownMessage> PortErrorMessage()
{
    return {{QStringLiteral("打开串口出错，请确定串口是否已被占用"), AppTitle()}};
}
