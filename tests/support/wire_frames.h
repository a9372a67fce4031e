// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include "protocol/frame_codec.h"
#include "tests/support/layer_names.h"

namespace tq::test {

// The bytes of a hex text such as "01 03 00 00 00 02" followed by their CRC,
// low byte first: a whole frame as it goes on the wire.
QByteArray WithCrc(const char* hex);

// The eight bytes of a request frame given as hex text, into the buffer the
// frames are built in.
protocol::CommandBuffer CommandFromHex(const char* hex);

}  // namespace tq::test
