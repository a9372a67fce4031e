// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/reading_csv.h"
#include "link/traffic_record.h"

namespace tq::link {

// The record of the traffic and the CSV recording of its readings, kept
// beside the port for as long as the program runs, whether or not a window
// shows them. Feed it every TrafficEvent.
class TrafficHistory
{
public:
    void Add(const TrafficEvent& event);
    // Empties the record; recording goes on.
    void Clear();

    TrafficRecord record;
    ReadingCsvRecorder csv;
};

}  // namespace tq::link
