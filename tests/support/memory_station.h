// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/memory_port.h"

namespace tq::test {

// The panel and an open in-memory port, with port events running the
// response handler as the window wires them, and the station address that
// start-up leaves in txtStationID.
class MemoryStation : public ::testing::Test
{
protected:
    MemoryStation();

    // Bytes from the line, as hex ("01 03 04 ..."); the CRC is not added.
    void Receive(const char* hex);
    // A register reply to the default query with its CRC appended.
    void ReceiveRegisters(std::initializer_list<int> registers, std::uint8_t address = 1);
    QByteArray LastSent() const;

    MemoryPanel panel;
    MemoryPort port;
    WindowVariables& var;
};

}  // namespace tq::test
