#include "Clock.h"

#include <chrono>

namespace {
const auto g_programStart = std::chrono::steady_clock::now();
}

std::int64_t ClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now() - g_programStart).count();
}
