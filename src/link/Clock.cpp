// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
const auto g_programStart = std::chrono::steady_clock::now();
}

std::int64_t ClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now() - g_programStart).count();
}

void DelayMs(int milliseconds) {
    const std::int64_t deadline = ClockMs() + std::max(milliseconds, 0);
    for (std::int64_t now = ClockMs(); now < deadline; now = ClockMs()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(deadline - now));
    }
}
