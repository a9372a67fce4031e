// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tq::link {
class Port;
}  // namespace tq::link

namespace tq::form {

class Panel;

// Window created: reads comm.set from the program's directory into CommNum
// and CommRate, configures the port and selects the matching port list entry,
// which opens the port (it runs Combo1_Click). On failure it tells the
// operator which port could not be opened and leaves CommOK false.
void Form_Load(Panel& panel, link::Port& port, const QString& programDir);

// A Combo1 entry chosen: re-opens the port on that entry at CommRate.
void Combo1_Click(Panel& panel, link::Port& port);

// "保存设置": applies the chosen port and baud rate, opens the port and
// writes both to comm.set.
void cmdCom_Click(Panel& panel, link::Port& port, const QString& programDir);

}  // namespace tq::form
