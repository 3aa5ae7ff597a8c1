// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedInstrument.h"

#include "Conversion.h"

#include <algorithm>
#include <cmath>

namespace {

// Noise must depend only on seed and reading index, never on timing, so a run can be recomputed.
double Uniform(std::uint32_t seed, int k, int channel) {
    std::uint64_t x = (static_cast<std::uint64_t>(seed) << 32) ^
                      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k)) << 1) ^
                      static_cast<std::uint64_t>(channel);
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

std::uint16_t ClampWord(double raw) {
    if (!(raw >= 0.0)) { // NaN lands at 0 too
        return 0;
    }
    if (raw >= 65535.0) {
        return 65535;
    }
    return static_cast<std::uint16_t>(std::lround(raw));
}

int ClampIndex(int index, int count) {
    return std::clamp(index, 0, count - 1);
}

} // namespace

void SetRunProgram(SimOptions& options, const RunProgram& program) {
    options.restSeconds = program.t0 * 60.0;
    options.rampUpSeconds = program.t1 * 60.0;
    options.holdSeconds = program.t2 * 60.0;
    options.rampDownSeconds = program.t1 * 60.0;
}

FlowPoint SimulatedFlowPoint(const SimOptions& o, int k) {
    const double rest = std::max(o.restSeconds, 0.0);
    const double up = std::max(o.rampUpSeconds, 0.0);
    const double hold = std::max(o.holdSeconds, 0.0);
    const double down = std::max(o.rampDownSeconds, 0.0);
    const double t = k * kSimReadingPeriodSeconds;
    // Time into each phase; a phase of no length is passed at once.
    const double sheared = t - rest;
    double rate = 0.0;
    if (sheared < 0.0) {
        rate = 0.0;
    } else if (sheared < up) {
        rate = o.maxShearRate * sheared / up;
    } else if (sheared < up + hold) {
        rate = o.maxShearRate;
    } else if (sheared < up + hold + down) {
        rate = o.maxShearRate * (1.0 - (sheared - up - hold) / down);
    }
    rate = std::max(rate, 0.0);
    // The structure rebuilt at rest is broken down evenly over the shearing.
    const double shearing = up + hold + down;
    const double broken = shearing > 0.0 ? std::clamp(sheared / shearing, 0.0, 1.0) : 0.0;
    const double structure = 1.0 + o.thixotropy * (1.0 - broken);
    FlowPoint p;
    p.d = rate * (1.0 + o.noise * Uniform(o.seed, k, 0));
    p.tau = (o.yieldStress + o.consistency * std::pow(rate, o.flowIndex)) * structure *
            (1.0 + o.noise * Uniform(o.seed, k, 1));
    return p;
}

RawReading EncodeFlowPoint(const SimOptions& o, FlowPoint point) {
    const double tauUnit = RangePower(ClampIndex(o.tauRange, kRangeCount)) *
                           kHeads[ClampIndex(o.head, kHeadCount)].tauFactor;
    const double dUnit = RangePower(ClampIndex(o.dRange, kRangeCount)) * kDFactor;
    RawReading r;
    r.rawTau = ClampWord(kTauOffset - point.tau / tauUnit / kCountScale * kTauCounts);
    r.rawD = ClampWord(kDOffset - point.d / dUnit / kCountScale * kDCounts);
    return r;
}

RawReading SimulatedReading(const SimOptions& options, int k) {
    if (!options.scriptedReadings.empty()) {
        return options
            .scriptedReadings[static_cast<std::size_t>(k) % options.scriptedReadings.size()];
    }
    return EncodeFlowPoint(options, SimulatedFlowPoint(options, k));
}

bool CSimulatedInstrument::HangsUp() {
    // Closing on the next command rather than right after the last reading: a hang-up
    // flushes the far side's queue and would swallow that reading.
    if (m_options.hangUpAfterReadings >= 0 &&
        static_cast<int>(m_sent.size()) >= m_options.hangUpAfterReadings) {
        m_hungUp = true;
    }
    return m_hungUp;
}

std::optional<std::uint8_t> CSimulatedInstrument::Echo(std::uint8_t command) const {
    if (m_options.silent) {
        return std::nullopt;
    }
    switch (command) {
    case kCmdSync:
        return m_options.handshakeFault == HandshakeFault::WrongSync ? '?' : kCmdSync;
    case kCmdConnect:
        return m_options.handshakeFault == HandshakeFault::WrongConnect ? '?' : kCmdConnect;
    case kCmdTrigger:
        return kCmdTrigger;
    default:
        return std::nullopt; // the instrument ignores what it does not know
    }
}

std::vector<std::uint8_t> CSimulatedInstrument::NextReading(double nowSeconds) {
    const int k = static_cast<int>(m_sent.size());
    if (!m_lastTrigger || nowSeconds - *m_lastTrigger >= m_options.idleSeconds) {
        m_programStart = k;
        if (m_programSource) {
            SetRunProgram(m_options, m_programSource());
        }
    }
    m_lastTrigger = nowSeconds;
    RawReading r = SimulatedReading(m_options, k - m_programStart);
    if (m_options.clipAfterReadings >= 0 && k >= m_options.clipAfterReadings) {
        r.rawTau = 0xffff;
    }
    m_sent.push_back(r);
    std::vector<std::uint8_t> bytes = {
        static_cast<std::uint8_t>(r.rawTau >> 8), static_cast<std::uint8_t>(r.rawTau & 0xff),
        static_cast<std::uint8_t>(r.rawD >> 8), static_cast<std::uint8_t>(r.rawD & 0xff)};
    if (k == m_options.lostByteInReading) {
        bytes.pop_back();
    }
    if (k == m_options.extraByteAfterReading) {
        bytes.push_back(0x5a);
    }
    return bytes;
}
