#pragma once

// Milliseconds since program start on a monotonic clock: the time base of runs and delays.
// The C library's clock() counts CPU time on Linux, which would stall while we wait.
int ClockMs();
