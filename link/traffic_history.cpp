// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/traffic_history.h"

namespace tq::link {

// The record decides once whether a reply gave a reading: the file gets a
// line exactly for the replies the traffic table shows as answered.
void TrafficHistory::Add(const TrafficEvent& event)
{
    const std::optional<NewReading> taken = record.Add(event);
    if (taken && csv.Recording()) {
        csv.Append(taken->reading, taken->wall);
    }
}

void TrafficHistory::Clear()
{
    record.Clear();
}

}  // namespace tq::link
