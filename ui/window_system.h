// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tq::ui {

// Settles how the window reaches the screen, before the QApplication is
// made (Qt reads these settings as it connects to the window system).
//
// On X11, Qt hands a repainted region to the X server through shared memory
// and, before it paints into that region again, waits for a reply from the
// server, so that the server is not reading pixels half-written. Polling
// repaints the two counters at every transaction, so each one cost a round
// trip to the X server: Qt's X thread woke for the reply, and the event
// thread a third time to wait for it. The window's repaints are a few
// kilobytes, cheaper to send through the X connection itself, which needs
// no reply; so shared memory is not used unless QT_XCB_NO_MITSHM is already
// set (to anything) in the environment, which is then left as it is.
void PrepareWindowSystem();

}  // namespace tq::ui
