#include "link/traffic_history.h"

namespace tq::link {

void TrafficHistory::Add(const TrafficEvent& event)
{
    record.Add(event);
    if (!csv.Recording() || event.direction != TrafficEvent::Direction::Read ||
        record.Transactions().empty()) {
        return;
    }
    const Transaction& t = record.Transactions().back();
    if (t.reading && t.number != written_) {
        written_ = t.number;
        csv.Append(*t.reading, t.chunks.back().wall);
    }
}

void TrafficHistory::Clear()
{
    record.Clear();
    written_ = 0;
}

}  // namespace tq::link
