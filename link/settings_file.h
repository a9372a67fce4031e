// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace tq::link {

// comm.set: one line "port,rate" ended by CR LF, beside the program.
inline constexpr char kSettingsFileName[] = "comm.set";

struct CommSettingsRead
{
    // The values as far as they could be read: a file that yields a port but
    // no rate has a port and no rate.
    std::optional<std::int16_t> port;
    std::optional<std::int16_t> rate;
    bool ok() const;  // both were read
};

// Reads the first two integers (separated by a comma, blanks or a line break);
// each must fit 16 bits signed.
CommSettingsRead ReadCommSettings(const QString& programDir);

// Replaces comm.set atomically; false when it could not be written, in which
// case the old file is left as it was.
bool WriteCommSettings(const QString& programDir, std::int16_t port, std::int16_t rate);

}  // namespace tq::link
