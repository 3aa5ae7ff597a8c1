#pragma once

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
};
