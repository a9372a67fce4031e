// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "form/window_variables.h"
#include "protocol/frame_codec.h"

namespace tq::form {

// Crc16 as the handlers use it: the CRC of bytes 0 ... j of cmdstring is left
// in var.HiByte (its low-order byte, sent first) and var.LoByte.
void Crc16(const protocol::CommandBuffer& cmdstring, int j, WindowVariables& var);

// Crc16 over bytes 0 ... 5, then HiByte into byte 6 and LoByte into byte 7.
void SealFrame(protocol::CommandBuffer& cmd, WindowVariables& var);

// Takes the CRC of a frame sealed by the protocol into HiByte and LoByte, as
// Crc16 would have left it.
void KeepCrc(const protocol::CommandBuffer& cmd, WindowVariables& var);

}  // namespace tq::form
