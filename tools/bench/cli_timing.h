// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "tools/bench/query_timing.h"

// tq2296e-cli beside this program, as built.
QString CliBesideMe();

// `tq2296e-cli read` against the simulator, timed as mbpoll -1 is: one
// process per query, from its launch to its exit, counted only when it
// printed both readings.
Timings CliReadRoundTrips(const QString& simulator, int n);

// One `tq2296e-cli scan` of addresses 1 ... 249 at 9600 baud with one sensor
// (address 1) on a simulator that paces its replies at the line's speed,
// after `delayMs` (the sensor's own time to answer).
struct ScanFigures
{
    QString error;
    int timeoutMs = 0;
    bool defaultTimeout = false;  // no --timeout given: the program's own default
    int delayMs = 0;              // the simulator's --delay
    double seconds = 0;           // launch to exit
    double cpuSeconds = 0;        // the scanning process's user and system time
    int silent = 0;               // addresses that did not answer
    int found = 0;                // sensors listed
};

// `timeoutMs` 0 scans with the default timeout, which is then taken to be
// `defaultMs` for the budget; the sensor answers `delayMs` after the request.
ScanFigures CliScan(const QString& simulator, int timeoutMs, int defaultMs, int delayMs = 0);

// What the line and the timeout alone take for a scan: each silent address
// its timeout and the request's 8 bytes, and the one sensor a whole
// transaction (request, its delay and the 9-byte reply), at 9600 baud 8N1.
double ScanBudgetSeconds(const ScanFigures& s);
// The part of that budget that is the request's own time on the line, which a
// pseudo-terminal does not spend (it passes the request at once).
double ScanRequestLineSeconds(const ScanFigures& s);
