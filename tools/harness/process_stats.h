// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What this process costs the machine.

// Resident memory in KiB (VmRSS of /proc/self/status); -1 if unknown.
long ResidentKiB();

// Processor time used so far, user and system, in seconds.
double CpuSeconds();
