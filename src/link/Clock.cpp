#include "Clock.h"

#include <chrono>

namespace {
const auto g_programStart = std::chrono::steady_clock::now();
}

int ClockMs() {
    using namespace std::chrono;
    return static_cast<int>(
        duration_cast<milliseconds>(steady_clock::now() - g_programStart).count());
}
