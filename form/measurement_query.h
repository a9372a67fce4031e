// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tq::link {
class Port;
}  // namespace tq::link

namespace tq::form {

class Panel;

// "单次": asks the device for the registers typed into the Modbus fields.
// Validates the four fields, builds the 8-byte request, arms the receive
// threshold for the reply's length and transmits. The reply is handled by
// MSComm1_OnComm. A polling tick runs the same handler.
void comDoOnce_Click(Panel& panel, link::Port& port);

}  // namespace tq::form
