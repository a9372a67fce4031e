#pragma once

#include <string>

#include "tools/sensor-sim/sensor.h"

// "01 03 0A" as bytes; blanks are ignored.
Bytes HexBytes(const std::string& text);
