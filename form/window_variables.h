// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

#include <QString>

namespace tq::form {

// The window variables of frmMain. They live for the whole run and start out
// zero, empty or false; only CommNum and CommRate are ever stored (comm.set).
struct WindowVariables
{
    std::int16_t CommNum = 0;   // serial port number in use
    std::int16_t CommRate = 0;  // baud rate in use
    std::uint8_t HiByte = 0;    // first CRC byte on the wire: the CRC's low-order byte
    std::uint8_t LoByte = 0;    // second CRC byte on the wire: the CRC's high-order byte
    std::int16_t RecMode = 0;  // what the next reply answers: 1 measurement query, 5 device command
    std::int16_t RecLen = 0;   // expected length of a measurement reply
    QString CmdStr;            // command echo under construction
    std::int32_t ErrCount = 0;  // shown in lblErrCounter
    bool CommOK = false;        // the program opened the port; polling may send

    // Not form variables: set while a polling tick runs its query, and while
    // any message box is open, so that a tick falling due inside a box is
    // dropped instead of re-entering and stacking one more box every period.
    bool TickRunning = false;
    int BoxesOpen = 0;
    // While a tick is put off for a reply arriving: how many bytes of it
    // there were at the last look, and since when (-1: no tick put off).
    int PutOffBytes = -1;
    std::chrono::steady_clock::time_point PutOffQuietSince;
    bool TickPutOff = false;  // a tick waits to run again
};

// What the next received bytes answer (RecMode).
inline constexpr std::int16_t kRecModeQuery = 1;
inline constexpr std::int16_t kRecModeDeviceCommand = 5;

}  // namespace tq::form
