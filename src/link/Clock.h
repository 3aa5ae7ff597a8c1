// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// Milliseconds since program start on a monotonic clock: the time base of runs and delays.
// The C library's clock() counts CPU time on Linux, which would stall while we wait. 64 bits:
// an int wraps after 24.8 days, after which a run never reached its end.
std::int64_t ClockMs();

// Sleeps until ClockMs() has moved on by at least milliseconds (negative: no wait). It sleeps
// rather than spinning on the clock: same wait, no core burnt.
void DelayMs(int milliseconds);
