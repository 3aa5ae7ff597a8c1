// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a run's fingerprint covers besides its readings: how it was taken and how it ended, as
// the archive stores it. Sample details (sample, operator, notes) are left out: they may be
// corrected later, and each correction is an audit row.
struct FingerprintSettings {
    std::string uid;
    std::string startedUtc; // as stored: "2026-12-17T09:30:00.250Z"
    std::string endedUtc;   // empty while the run goes on
    std::string endReason;
    std::string head; // "ME-30"
    int tauRange = 1; // the multiplier, 1, 10 or 100
    int dRange = 1;
    double t0 = 0.0;
    double t1 = 0.0;
    double t2 = 0.0;
    double dThreshold = 0.0;
    double tauThreshold = 0.0;
    std::string port;
    std::string device;
    std::string programVersion;
    double tempSetC = 0.0; // NaN: none
    double tempTolK = 0.0;
    std::string methodUid;
    std::optional<int> methodVersion;
};

struct FingerprintReading {
    int idx = 0;
    int tMs = 0;
    std::uint16_t rawTau = 0;
    std::uint16_t rawD = 0;
    int flags = 0;
};

// The canonical text the fingerprint hashes (docs/compliance.md): one "key value" line per
// setting, then "readings N" and one line per reading "idx t_ms raw_tau raw_d flags".
std::string FingerprintText(const FingerprintSettings& settings,
                            const std::vector<FingerprintReading>& readings);

// SHA-256 of FingerprintText, lower-case hex, computed in pieces.
std::string RunFingerprint(const FingerprintSettings& settings,
                           const std::vector<FingerprintReading>& readings);

// Canonical forms shared with the audit chain: a number as the shortest text that reads back
// to the same double ("none" for NaN), and a text with backslash, line feed and carriage return
// escaped so that one value stays on one line.
std::string CanonicalNumber(double value);
std::string CanonicalText(const std::string& text);
// "key value\n", the value escaped as CanonicalText does.
void AppendCanonicalLine(std::string& out, const char* key, const std::string& value);
