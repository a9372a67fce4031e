// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tq::link {
class Port;
}  // namespace tq::link

namespace tq::form {

class Panel;

// Runs on every port event. Counts it; for received data, shows the bytes as
// a response dump and interprets them by RecMode: the registers of a
// measurement reply become the temperature and humidity readings, the first
// byte of a device command's reply becomes the shown device address.
void MSComm1_OnComm(Panel& panel, link::Port& port);

// Two-decimal form of a reading ("#0.00": 23.50, 0.00, -5.25).
QString TwoDecimals(double value);

}  // namespace tq::form
