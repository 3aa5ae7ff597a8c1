// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fingerprint.h"

#include "Sha256.h"

#include <charconv>
#include <cmath>

std::string CanonicalNumber(double value) {
    if (std::isnan(value)) {
        return "none";
    }
    // Shortest round-trip form, independent of the locale and of the C library's printf, so
    // that Linux, Windows and the lab server all hash the same text.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

std::string CanonicalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void AppendCanonicalLine(std::string& out, const char* key, const std::string& value) {
    out += key;
    out += ' ';
    out += CanonicalText(value);
    out += '\n';
}

namespace {

std::string SettingsText(const FingerprintSettings& s, std::size_t readings) {
    std::string t = "velk-run-fingerprint 1\n";
    const auto text = [&](const char* key, const std::string& value) {
        AppendCanonicalLine(t, key, value);
    };
    // A number's text has nothing to escape.
    const auto number = [&](const char* key, double value) {
        AppendCanonicalLine(t, key, CanonicalNumber(value));
    };
    text("uid", s.uid);
    text("started_utc", s.startedUtc);
    text("ended_utc", s.endedUtc);
    text("end_reason", s.endReason);
    text("head", s.head);
    text("tau_range", std::to_string(s.tauRange));
    text("d_range", std::to_string(s.dRange));
    number("t0", s.t0);
    number("t1", s.t1);
    number("t2", s.t2);
    number("d_threshold", s.dThreshold);
    number("tau_threshold", s.tauThreshold);
    text("port", s.port);
    text("device", s.device);
    text("program_version", s.programVersion);
    number("temp_set_c", s.tempSetC);
    number("temp_tol_k", s.tempTolK);
    text("method_uid", s.methodUid);
    text("method_version", s.methodVersion ? std::to_string(*s.methodVersion) : "none");
    text("readings", std::to_string(readings));
    return t;
}

std::string ReadingLine(const FingerprintReading& r) {
    return std::to_string(r.idx) + ' ' + std::to_string(r.tMs) + ' ' + std::to_string(r.rawTau) +
           ' ' + std::to_string(r.rawD) + ' ' + std::to_string(r.flags) + '\n';
}

} // namespace

std::string FingerprintText(const FingerprintSettings& settings,
                            const std::vector<FingerprintReading>& readings) {
    std::string text = SettingsText(settings, readings.size());
    for (const FingerprintReading& r : readings) {
        text += ReadingLine(r);
    }
    return text;
}

std::string RunFingerprint(const FingerprintSettings& settings,
                           const std::vector<FingerprintReading>& readings) {
    CSha256 hash;
    hash.Add(SettingsText(settings, readings.size()));
    for (const FingerprintReading& r : readings) {
        hash.Add(ReadingLine(r));
    }
    return hash.HexDigest();
}
