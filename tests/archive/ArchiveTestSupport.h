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
#include <ostream>
#include <string>
#include <unistd.h>

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Reading i of a synthetic run: raw words that walk up the scale (touching its top at i = 5, so
// a flag is set), converted as a run converts them, 300 ms apart.
inline ArchivedSample SyntheticSample(int i) {
    const auto rawTau = static_cast<std::uint16_t>(i == 5 ? 0xFFFF : 32700 + 411 * i);
    const auto rawD = static_cast<std::uint16_t>(32710 + 977 * i);
    const Sample s = ConvertReading(rawTau, rawD, 1, 1, 0);
    return {i, 300 * i, rawTau, rawD, s.d, s.tau, s.ratio, SampleFlags(rawTau, rawD)};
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
