// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunControl.h"

#include <cstdint>

// The run's clock in the test's hand: a run's ticks and its end come when the test moves now.
class FakeClock : public IRunClock {
  public:
    std::int64_t now = 1000;
    std::int64_t NowMs() override { return now; }
};
