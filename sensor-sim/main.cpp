// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <string>
#include <vector>

#include "sensor-sim/options.h"
#include "sensor-sim/simulator.h"

int main(int argc, char** argv)
{
    using namespace tq::sim;
    // argv[0] is skipped. Parsing stops at the first bad argument, so --help wins over an error
    // only when it comes before that argument.
    const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tq2296e-sim: %s (see --help)\n", parsed.error.c_str());
        // Exit status 2 marks a command-line error; any other status is the one Simulator::Run
        // returns.
        return 2;
    }
    InstallStopSignals();
    Simulator simulator(parsed.options);
    return simulator.Run();
}
