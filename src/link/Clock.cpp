#include "Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
const auto g_programStart = std::chrono::steady_clock::now();
}

int ClockMs() {
    using namespace std::chrono;
    return static_cast<int>(
        duration_cast<milliseconds>(steady_clock::now() - g_programStart).count());
}

void DelayMs(int milliseconds) {
    const long long deadline = static_cast<long long>(ClockMs()) + std::max(milliseconds, 0);
    for (long long now = ClockMs(); now < deadline; now = ClockMs()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(deadline - now));
    }
}
