// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/layer_names.h"

void Require(bool ok, const char* property)
{
    // Aborting makes libFuzzer keep the input as a crash, and fails the corpus replay test.
    if (!ok) {
        std::fprintf(stderr, "fuzz property broken: %s\n", property);
        std::abort();
    }
}
