#pragma once

#include "tests/support/layer_names.h"
#include "tools/bench/query_timing.h"

// The same measurement transaction made by Debian's mbpoll (one process per
// query, so its start-up is part of every sample) against the simulator.
Timings MbpollRoundTrips(const QString& simulator, int n);

// Whether mbpoll is installed.
bool HaveMbpoll();
