#pragma once

#include <QString>

namespace tq::ui {

// Tool tip of the port list entry COMn: the device COMn reaches from the
// program's directory on this machine and whether it is there, so that an
// operator on Linux sees which adapter an entry stands for.
QString PortToolTip(const QString& programDir, int n);

}  // namespace tq::ui
