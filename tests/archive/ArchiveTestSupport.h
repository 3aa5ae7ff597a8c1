// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveTypes.h"
#include "Conversion.h"
#include "FileBytes.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <unistd.h>

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Reading i of a synthetic run: raw words that walk up the scale (touching its top at i = 5, so
// a flag is set), converted as a run converts them, 300 ms apart, with a bath warming by 0.01 K
// a reading from 24.90 °C that missed reading 3.
inline ArchivedSample SyntheticSample(int i) {
    const auto rawTau = static_cast<std::uint16_t>(i == 5 ? 0xFFFF : 32700 + 411 * i);
    const auto rawD = static_cast<std::uint16_t>(32710 + 977 * i);
    const Sample s = ConvertReading(rawTau, rawD, 1, 1, 0);
    const double temp = i == 3 ? std::numeric_limits<double>::quiet_NaN() : 24.9 + 0.01 * i;
    return {i, 300 * i, rawTau, rawD, s.d, s.tau, s.ratio, SampleFlags(rawTau, rawD), temp};
}

inline RunInfo SyntheticInfo(const QString& sample) {
    RunInfo info;
    info.startedUtc = QDateTime(QDate(2026, 12, 17), QTime(9, 30, 0, 250), Qt::UTC);
    info.head = 1;
    info.tauRange = 1;
    info.dRange = 0;
    info.t0 = 1.0;
    info.t1 = 0.5;
    info.t2 = 0.0;
    info.dThreshold = 1.5;
    info.tauThreshold = 2.0;
    info.port = "COM2";
    info.device = "/dev/ttyUSB0";
    info.programVersion = "1.0.0";
    info.sample = sample;
    info.operatorName = "Dana";
    info.notes = "batch 7\nsecond line";
    info.tempSetC = 25.0;
    info.tempTolK = 0.2;
    info.tempSource = "probe";
    return info;
}

// Same bits, not merely equal values: the archive keeps readings exactly as read.
inline bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

inline void ExpectSameSample(const ArchivedSample& got, const ArchivedSample& want) {
    EXPECT_EQ(got.idx, want.idx);
    EXPECT_EQ(got.tMs, want.tMs) << "idx " << want.idx;
    EXPECT_EQ(got.rawTau, want.rawTau) << "idx " << want.idx;
    EXPECT_EQ(got.rawD, want.rawD) << "idx " << want.idx;
    EXPECT_TRUE(SameBits(got.d, want.d)) << "idx " << want.idx << ": " << got.d << " vs " << want.d;
    EXPECT_TRUE(SameBits(got.tau, want.tau)) << "idx " << want.idx;
    EXPECT_TRUE(SameBits(got.ratio, want.ratio)) << "idx " << want.idx;
    EXPECT_EQ(got.flags, want.flags) << "idx " << want.idx;
    EXPECT_TRUE(SameBits(got.tempC, want.tempC))
        << "idx " << want.idx << ": " << got.tempC << " vs " << want.tempC;
}

// The run row's temperature after the end: its set-point as started, its span and mean over the
// samples that had a temperature.
inline void ExpectTemperatureOfSyntheticRun(const RunInfo& got, int samples) {
    EXPECT_EQ(got.tempSource, "probe");
    EXPECT_EQ(got.tempSetC, 25.0);
    EXPECT_EQ(got.tempTolK, 0.2);
    EXPECT_FALSE(got.tempWaitSkipped);
    double sum = 0.0;
    int n = 0;
    for (int i = 0; i < samples; ++i) {
        if (i != 3) {
            sum += SyntheticSample(i).tempC;
            ++n;
        }
    }
    EXPECT_DOUBLE_EQ(got.tempMinC, 24.9);
    EXPECT_DOUBLE_EQ(got.tempMaxC, SyntheticSample(samples - 1).tempC);
    EXPECT_NEAR(got.tempMeanC, sum / n, 1e-9);
}

// The archive tests' name for FileBytes' reader.
inline std::string ReadAll(const std::string& path) {
    return ReadBytes(path);
}

// The example query of docs/archive.md, so the documented SQL is run on both engines.
inline QString DocumentedQuery() {
    const std::string text = ReadBytes(VELK_ARCHIVE_DOC);
    const auto begin = text.find("```sql\n");
    const auto end = text.find("```", begin + 7);
    if (begin == std::string::npos || end == std::string::npos) {
        return {};
    }
    return QString::fromStdString(text.substr(begin + 7, end - begin - 7));
}

// A private folder, removed afterwards, that names its files as the archive's API takes them.
class TempDir : public ScratchDir {
  public:
    TempDir() : ScratchDir("velk-archive-test") {}
    QString File(const char* name) const { return QString::fromStdString(Path() / name); }
};
