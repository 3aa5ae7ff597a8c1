// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveTestSupport.h"
#include "RunDocument.h"
#include "RunExchange.h"

// A finished run taken by a method, with results of every kind the archive keeps (a value with
// limits that passed, one without a value that failed, one without limits) and the FAIL
// verdict: the run of docs/run-example.json. Its uids are fixed so the example stays the same.
inline constexpr const char* kExampleRunUid = "6f1c2a9e-5b7d-4c3e-9a21-0d8e4f6b7a10";
inline constexpr int kExampleReadings = 12;

inline qint64 StoreExampleRun(CArchiveStore& store) {
    MethodError error;
    std::optional<Method> method = MethodFromJson(
        R"({"name": "Paint A release", "version": 3, "uid": "b2d4e6f8-1a3c-4e5f-8a7b-9c0d1e2f3a4b",
            "results": [{"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s",
                         "low": 380, "high": 450}]})",
        error);
    EXPECT_TRUE(method) << error.Text();
    EXPECT_TRUE(store.StoreMethod(*method)) << store.LastError().toStdString();
    RunInfo info = SyntheticInfo("Paint A, lot 12");
    info.uid = kExampleRunUid;
    info.methodUid = QString::fromStdString(method->uid);
    info.methodVersion = method->version;
    const std::optional<qint64> id = store.InsertRun(info);
    EXPECT_TRUE(id) << store.LastError().toStdString();
    std::vector<ArchivedSample> samples;
    for (int i = 0; i < kExampleReadings; ++i) {
        samples.push_back(SyntheticSample(i));
    }
    EXPECT_TRUE(store.AppendSamples(*id, samples)) << store.LastError().toStdString();
    EXPECT_TRUE(store.EndRun(*id, info.startedUtc.addMSecs(3600), EndReason::Stopped));
    MethodResults results;
    results.pass = false;
    ResultValue a;
    a.name = "eta_100";
    a.value = 412.5;
    a.unit = "mPa·s";
    a.low = 380;
    a.high = 450;
    a.pass = true;
    ResultValue b;
    b.name = "loop";
    b.unit = "%";
    b.high = 15;
    b.pass = false;
    b.reason = "no loop: no down-curve";
    ResultValue c;
    c.name = "tau_5";
    c.value = 0.1 + 0.2; // not short in decimal: a writer that rounds changes it
    c.unit = "Pa";
    results.results = {a, b, c};
    EXPECT_TRUE(store.StoreResults(*id, *method, results)) << store.LastError().toStdString();
    return *id;
}
