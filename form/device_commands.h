// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tq::link {
class Port;
}  // namespace tq::link

namespace tq::form {

class Panel;

// "执行": gives the device at the current address (txtSetID(0)) the new
// address txtSetID(1), 1 ... 249.
void cmdChangeID_Click(Panel& panel, link::Port& port);

// "读地址": asks the attached sensor for its address (sent to 250, which
// every such sensor answers); the reply fills txtSetID(0) and txtStationID.
void cmdReadAdd_Click(Panel& panel, link::Port& port);

// "设置" k: writes the temperature (k = 0) or humidity (k = 1) calibration
// correction typed into txtsetValue(k).
void cmdSet_Click(Panel& panel, link::Port& port, int k);

}  // namespace tq::form
