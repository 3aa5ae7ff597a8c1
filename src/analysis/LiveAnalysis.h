// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowAnalysis.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The analysis of a run while it runs, off the UI thread: a job is a copy of the samples and the
// request, its result comes back whole. Both are plain values, so the job shares nothing with
// the thread that made it.
struct AnalysisJob {
    // Stamped by whoever queues the job; a result of an older generation than the one wanted
    // is dropped.
    std::uint64_t generation = 0;
    std::vector<double> d, tau;
    std::vector<std::uint8_t> flags;
    FlowAnalysisRequest request;
    // The samples the run had when the job was made; d holds fewer when they were thinned.
    int runSamples = 0;

    FlowSamples Samples() const { return {d, tau, flags}; }
};

struct AnalysisJobResult {
    std::uint64_t generation = 0;
    FlowAnalysis analysis;
    int runSamples = 0;
    // The samples the job fitted (all of the run's, or a thinned share while it runs).
    int jobSamples = 0;
    // The CPU time the job took on its thread, in seconds.
    double cpuSeconds = 0.0;
};

// Everything computed over one copy of the samples. A pure function: the worker runs it, and
// every further evaluation over the same samples and fits belongs here, so that it comes back
// in the same result.
AnalysisJobResult RunAnalysisJob(const AnalysisJob& job);

// While a run goes on, its fits are a preview of the fit at its end: they are made from at most
// this many samples, so a refit costs the same late in a long run as early on.
inline constexpr int kLiveFitSamples = 400;

// A job over a copy of the samples, every k-th one when there are more than maxSamples. The
// sample with the largest D (where the up-curve ends) and the last one are always kept, so the
// segments and the loop keep their ends.
AnalysisJob MakeAnalysisJob(const FlowSamples& samples, const FlowAnalysisRequest& request,
                            int maxSamples = kLiveFitSamples);

// The analysis CPU a run may spend on live refits: a start allowance plus a share for every
// sample taken. 16384 samples earn 0.35 s, which leaves room for the full fit at the run's end
// within a second of analysis CPU for the longest run.
inline constexpr double kLiveCpuAllowance = 0.02;
inline constexpr double kLiveCpuPerSample = 2.0e-5;

// Decides whether a live refit is due: while the run's refits so far and one more like the
// last stay within what the run's samples have earned. Cheap early fits come with every
// repaint; once a refit costs more the refresh rate falls, so the analysis never grows into
// the run's time.
class CLiveFitPacer {
  public:
    // What a refit is charged, in seconds: by default the CPU time its job measured on the
    // worker. A test sets a cost of its own, so that which refits run does not depend on the
    // machine's speed or load (a sanitizer build fits several times slower).
    using Clock = std::function<double(const AnalysisJobResult&)>;
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    bool Due(int samples) const {
        return m_spent + m_last <= kLiveCpuAllowance + samples * kLiveCpuPerSample;
    }
    void Spend(double cpuSeconds) {
        m_spent += cpuSeconds;
        m_last = cpuSeconds;
    }
    void Spend(const AnalysisJobResult& result) {
        Spend(m_clock ? m_clock(result) : result.cpuSeconds);
    }
    // A new run: nothing spent yet; the clock stays.
    void Reset() {
        m_spent = 0.0;
        m_last = 0.0;
    }
    double Spent() const { return m_spent; }

  private:
    Clock m_clock;
    double m_spent = 0.0;
    double m_last = 0.0;
};

// The CPU time the calling thread has used, in seconds.
double ThreadCpuSeconds();
