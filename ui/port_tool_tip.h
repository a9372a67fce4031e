// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tq::link {
struct ComReach;
}  // namespace tq::link

namespace tq::ui {

// Tool tip of the port list entry COMn: the device COMn reaches on this
// machine and whether it is there, the adapter's description and serial
// number, and a hint when this user may not open it, so that an operator on
// Linux sees which adapter an entry stands for. For a line across the
// network: the remote end, what its kind means for the line settings, and
// `remoteState`, what is known of whether the server answers.
QString PortToolTip(const link::ComReach& reach, const QString& remoteState = QString());

// Whether the entry is marked in the list: it reaches a port that is there
// now (a link to an existing device, a plugged-in adapter, a listed built-in
// port). A /dev/ttyS node alone is no sign of a port: most exist without one;
// a line across the network is marked only once its server answered, which
// the caller learns on its own.
bool PortPresent(const link::ComReach& reach);

}  // namespace tq::ui
