// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sensor-sim/hex_bytes.h"
#include "tests/support/layer_names.h"

using namespace tq::sim;

#include <stdexcept>

// Only blanks are removed. Each remaining pair of characters is read as base 16 by std::stoi,
// which throws if the pair holds no hex digit.
Bytes HexBytes(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    // An odd count is refused before any parsing, so no half byte is ever produced.
    if (digits.size() % 2 != 0) {
        throw std::invalid_argument("odd number of hex digits: " + text);
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}
