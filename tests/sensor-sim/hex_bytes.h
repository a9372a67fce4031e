// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "tests/support/layer_names.h"
#include "sensor-sim/sensor.h"

using namespace tq::sim;

// "01 03 0A" as bytes; blanks are ignored.
tq::sim::Bytes HexBytes(const std::string& text);
