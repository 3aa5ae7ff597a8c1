// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <limits>

// The values a setting may take, both ends included; NaN is never inside.
struct ValueRange {
    double low;
    double high;
    constexpr bool Contains(double value) const { return value >= low && value <= high; }
};

// D% and the times T0..T2 (minutes), as the form and velk-record accept them.
inline constexpr ValueRange kPercentRange{0.0, 100.0};
inline constexpr ValueRange kMinutesRange{0.0, 100.0};
// The thinning thresholds in percent. 0 is a real setting: the trackbar's left end gives it, and
// velk-record takes it to keep every sample. The Options dialog alone starts at 0.1
// (kDialogThresholdRange), the limit its operators have always typed against.
inline constexpr ValueRange kThresholdRange{0.0, 10.0};
inline constexpr ValueRange kDialogThresholdRange{0.1, 10.0};
// The temperature set-point (°C), its tolerance (K), a typed-in temperature (°C) and the time it
// must stay within the tolerance before a run starts (s; 0 waits not at all).
inline constexpr ValueRange kTempRange{-150.0, 500.0};
inline constexpr ValueRange kTempToleranceRange{0.01, 50.0};
inline constexpr ValueRange kTempWaitRange{0.0, 3600.0};

// The run parameters, port and thresholds that persist in the profile, with their first-start
// values.
struct RunSettings {
    int m_head = 0;     // 0 "ME-15", 1 "ME-30", 2 "ME-S"
    int m_tauRange = 0; // 0 x1, 1 x10, 2 x100
    int m_dRange = 0;   // 0 x1, 1 x10, 2 x100
    double m_dPercent = 33.3;
    int m_comPort = 0;           // 0 COM1 .. 7 COM8
    double m_dThreshold = 1.0;   // percent
    double m_tauThreshold = 1.0; // percent
    double m_t0 = 1.0;           // minutes
    double m_t1 = 0.0;
    double m_t2 = 0.0;
    // NaN: not set. Without a set-point no sample is judged against a tolerance.
    double m_tempSetC = std::numeric_limits<double>::quiet_NaN();
    double m_tempTolK = 0.2;
    // The temperature the operator measured, for a run without a thermometer; NaN: none.
    double m_tempTypedC = std::numeric_limits<double>::quiet_NaN();
    double m_tempWaitS = 0.0;
};
