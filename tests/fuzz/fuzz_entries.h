// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// The fuzz targets. Each takes any input without harm and aborts, with a line
// on standard error, when one of the properties it checks does not hold. The
// same functions run under libFuzzer (make fuzz) and replay the committed
// corpus in the test suite.

// The response handler, over a sequence of port events with random RecMode,
// RecLen, start register and display corrections.
void FuzzResponseHandler(const std::uint8_t* data, std::size_t size);

// comm.set holding the input, read back the way start-up reads it.
void FuzzSettingsFile(const std::uint8_t* data, std::size_t size);

// The numeric reading of text, the input taken as UTF-8 or UTF-16 text.
void FuzzNumericText(const std::uint8_t* data, std::size_t size);

// Ends the process with the broken property named when ok is false.
void Require(bool ok, const char* property);
