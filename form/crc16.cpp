// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/crc16.h"

#include <algorithm>

#include "protocol/crc.h"

namespace tq::form {

void Crc16(const protocol::CommandBuffer& cmdstring, int j, WindowVariables& var)
{
    // A negative j sums no bytes, and the count is capped at the buffer's size: j = 5 covers bytes
    // 0 ... 5, while j = 100 on an 8-byte buffer covers all 8.
    const std::size_t count = j < 0 ? 0 : std::min<std::size_t>(j + 1, cmdstring.size());
    const protocol::CrcOnWire crc = protocol::OnWire(protocol::Crc16Of(cmdstring.data(), count));
    var.HiByte = crc.first;
    var.LoByte = crc.second;
}

void SealFrame(protocol::CommandBuffer& cmd, WindowVariables& var)
{
    // The CRC must be computed before bytes 6 and 7 are stored, since it covers only bytes 0 ...
    // 5.
    Crc16(cmd, 5, var);
    cmd[6] = var.HiByte;
    cmd[7] = var.LoByte;
}

void KeepCrc(const protocol::CommandBuffer& cmd, WindowVariables& var)
{
    // Nothing is computed here; the frame's own bytes 6 and 7 are taken as they stand.
    var.HiByte = cmd[6];
    var.LoByte = cmd[7];
}

}  // namespace tq::form
