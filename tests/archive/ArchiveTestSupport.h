// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveStore.h"
#include "ArchiveTypes.h"
#include "Conversion.h"
#include "FileBytes.h"
#include "QStringPrinter.h"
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

// Methods and results on an open archive, the same on both engines: a method without a uid gets
// its name's, a used version never changes, the newest version is found by name, and a run's
// results (no value, no limits, PASS and FAIL) and verdict read back as stored.
inline void CheckMethodsAndResults(CArchiveStore& store) {
    MethodError error;
    std::optional<Method> v1 = MethodFromJson(
        R"({"name": "Paint A release", "version": 1, "results": [
            {"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s", "low": 380}]})",
        error);
    ASSERT_TRUE(v1) << error.Text();
    ASSERT_TRUE(store.StoreMethod(*v1)) << store.LastError().toStdString();
    ASSERT_FALSE(v1->uid.empty());
    Method v2 = *v1;
    v2.uid.clear();
    v2.version = 2;
    v2.results[0].high = 450;
    ASSERT_TRUE(store.StoreMethod(v2)) << store.LastError().toStdString();
    EXPECT_EQ(v2.uid, v1->uid);

    // Unused: version 1 may still change.
    v1->results[0].low = 390;
    EXPECT_TRUE(store.StoreMethod(*v1)) << store.LastError().toStdString();
    RunInfo info = SyntheticInfo("Batch 12");
    info.methodUid = QString::fromStdString(v1->uid);
    info.methodVersion = 1;
    const std::optional<qint64> run = store.InsertRun(info);
    ASSERT_TRUE(run) << store.LastError().toStdString();
    EXPECT_EQ(store.MethodVersionUsed(info.methodUid, 1), true);
    EXPECT_EQ(store.MethodVersionUsed(info.methodUid, 2), false);
    // Used: the same definition is fine, another is refused and the stored one stays.
    EXPECT_TRUE(store.StoreMethod(*v1));
    Method changed = *v1;
    changed.results[0].low = 1;
    EXPECT_FALSE(store.StoreMethod(changed));
    EXPECT_TRUE(store.LastError().contains("version 2")) << store.LastError().toStdString();
    const std::optional<Method> stored = store.FindMethod("Paint A release", 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->results[0].low, 390.0);

    const std::optional<Method> newest = store.FindMethod("Paint A release");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, 2);
    EXPECT_EQ(store.FindMethod(info.methodUid)->version, 2);
    EXPECT_FALSE(store.FindMethod("No such method"));
    EXPECT_TRUE(store.LastError().isEmpty());
    const std::optional<std::vector<Method>> list = store.ListMethods();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].version, 2);

    MethodResults results;
    results.pass = false;
    ResultValue a;
    a.name = "eta_100";
    a.value = 412.5;
    a.unit = "mPa·s";
    a.low = 390;
    a.pass = true;
    ResultValue b;
    b.name = "loop";
    b.unit = "%";
    b.high = 15;
    b.pass = false;
    b.reason = "no loop: no down-curve";
    ResultValue c;
    c.name = "tau_5";
    c.value = -0.25;
    c.unit = "Pa";
    results.results = {a, b, c};
    ASSERT_TRUE(store.StoreResults(*run, *v1, results)) << store.LastError().toStdString();
    // Stored twice: the second replaces the first.
    ASSERT_TRUE(store.StoreResults(*run, *v1, results)) << store.LastError().toStdString();
    const std::optional<std::vector<ResultValue>> got = store.LoadResults(*run);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const ResultValue& want = results.results[i];
        const ResultValue& have = (*got)[i];
        EXPECT_EQ(have.name, want.name);
        EXPECT_EQ(have.value, want.value);
        EXPECT_EQ(have.unit, want.unit);
        EXPECT_EQ(have.low, want.low);
        EXPECT_EQ(have.high, want.high);
        EXPECT_EQ(have.pass, want.pass);
        EXPECT_EQ(have.reason, want.reason);
    }
    const std::optional<RunSummary> summary = store.FindRun(*run);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->verdict, "fail");
    EXPECT_EQ(summary->info.methodUid, info.methodUid);
    EXPECT_EQ(summary->info.methodVersion, 1);
    EXPECT_FALSE(store.StoreResults(*run + 1000, *v1, results));
}
