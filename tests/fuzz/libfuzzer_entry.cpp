// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>

#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/layer_names.h"

// One libFuzzer program per target; TQ_FUZZ_TARGET names its entry function.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Qt objects (timers, temporary directories) want an application object.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    TQ_FUZZ_TARGET(data, size);
    return 0;
}
