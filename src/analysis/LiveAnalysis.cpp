// SPDX-License-Identifier: GPL-3.0-or-later
#include "LiveAnalysis.h"

#include <algorithm>
#include <cmath>

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

double ThreadCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return 0.0;
    }
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return 0.0;
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

AnalysisJobResult RunAnalysisJob(const AnalysisJob& job) {
    const double start = ThreadCpuSeconds();
    AnalysisJobResult result;
    result.generation = job.generation;
    result.runSamples = job.runSamples;
    result.jobSamples = static_cast<int>(std::min(job.d.size(), job.tau.size()));
    result.analysis = AnalyseFlowCurve(job.Samples(), job.request);
    result.cpuSeconds = ThreadCpuSeconds() - start;
    return result;
}

AnalysisJob MakeAnalysisJob(const FlowSamples& samples, const FlowAnalysisRequest& request,
                            int maxSamples) {
    AnalysisJob job;
    job.request = request;
    const std::size_t count = samples.Size();
    job.runSamples = static_cast<int>(count);
    const auto take = [&](std::size_t i) {
        job.d.push_back(samples.d[i]);
        job.tau.push_back(samples.tau[i]);
        job.flags.push_back(samples.Flagged(i) ? samples.flags[i] : std::uint8_t{0});
    };
    const std::size_t most = static_cast<std::size_t>(std::max(maxSamples, 2));
    if (count <= most) {
        job.d.reserve(count);
        job.tau.reserve(count);
        job.flags.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            take(i);
        }
        return job;
    }
    // The peak as the segments find it: the first largest valid D.
    std::size_t peak = count;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = samples.d[i];
        if (!samples.Flagged(i) && std::isfinite(x) && (peak == count || x > samples.d[peak])) {
            peak = i;
        }
    }
    // Room for the peak and the last sample first; at two, they are all there is.
    const std::size_t strided = most - 2;
    const std::size_t step = strided > 0 ? (count + strided - 1) / strided : count + 1;
    for (std::size_t i = 0; i < count; ++i) {
        if ((strided > 0 && i % step == 0) || i == peak || i + 1 == count) {
            take(i);
        }
    }
    return job;
}
