#pragma once

#include <QByteArray>
#include "tests/support/layer_names.h"

namespace tq::test {

// The bytes of a hex text such as "01 03 00 00 00 02" followed by their CRC,
// low byte first: a whole frame as it goes on the wire.
QByteArray WithCrc(const char* hex);

}  // namespace tq::test
