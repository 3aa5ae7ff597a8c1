// SPDX-License-Identifier: GPL-3.0-or-later
// A trend over 10,000 runs of one method against the 200 ms it may take, computed by the
// archive's SQL, with the whole run list of the same 10,000 runs (velk-runs list's query) as the
// peer: both timed in the same iterations, one after the other, and given as a ratio. Then the
// replicate figures of a group of ten runs among them.

#include "ArchiveStore.h"

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>

namespace {

constexpr int kTrendRuns = 10000;
constexpr double kTrendBudgetMs = 200.0;

struct TrendArchive {
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    std::vector<qint64> ids;
};

// Each run with three results, as a method with a viscosity, a stress and a loop leaves them.
const TrendArchive& TheArchive() {
    static const TrendArchive archive = [] {
        TrendArchive a;
        // On the real disk, not a tmpfs, as the lab's archive is.
        a.dir = std::make_unique<QTemporaryDir>("/var/tmp/velk-bench-XXXXXX");
        a.path = a.dir->filePath("runs.sqlite");
        CArchiveStore store;
        store.OpenLocal(a.path);
        MethodError error;
        std::optional<Method> method = MethodFromJson(
            R"({"name": "Paint A release", "version": 1, "results": [
                {"name": "eta_100", "type": "viscosity_at", "d": 100, "low": 380, "high": 450},
                {"name": "tau_5", "type": "stress_at", "d": 5},
                {"name": "loop", "type": "loop_area"}]})",
            error);
        store.StoreMethod(*method);
        QSqlDatabase db = store.Database();
        db.transaction();
        for (int n = 0; n < kTrendRuns; ++n) {
            RunInfo info;
            info.startedUtc = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(n * 997L);
            info.t0 = 1.0;
            info.sample = QStringLiteral("Batch %1").arg(n / 10);
            info.operatorName = "Dana";
            info.methodUid = QString::fromStdString(method->uid);
            info.methodVersion = 1;
            const qint64 id = *store.InsertRun(info);
            a.ids.push_back(id);
            // Stored as StoreResults stores them, in the one transaction of the whole set-up.
            QSqlQuery insert(db);
            insert.prepare("INSERT INTO results (run_id, idx, name, value, unit, low, high, pass)"
                           " VALUES (?, ?, ?, ?, '', 380, 450, 1)");
            int idx = 0;
            for (const char* name : {"eta_100", "tau_5", "loop"}) {
                insert.addBindValue(id);
                insert.addBindValue(idx++);
                insert.addBindValue(QString::fromLatin1(name));
                insert.addBindValue(400.0 + (n * 7919 % 101) * 0.3);
                insert.exec();
            }
        }
        db.commit();
        return a;
    }();
    return archive;
}

// This thread's CPU time: on a machine shared with other work the wall time counts their turns
// too, the CPU time only this query's.
double CpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double MsSince(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
        .count();
}

void BM_TrendOf10000RunsBesideTheList(benchmark::State& state) {
    CArchiveStore store;
    if (!store.OpenLocal(TheArchive().path)) {
        state.SkipWithError(store.LastError().toStdString().c_str());
        return;
    }
    TrendQuery query;
    query.method = "Paint A release";
    query.result = "eta_100";
    double trendMs = 0.0;
    double listMs = 0.0;
    double worstMs = 0.0;
    double trendCpuMs = 0.0;
    double listCpuMs = 0.0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        double cpu = CpuMs();
        const std::optional<Trend> trend = store.LoadTrend(query);
        const double took = MsSince(begin);
        trendCpuMs += CpuMs() - cpu;
        if (!trend || trend->n != kTrendRuns) {
            state.SkipWithError("wrong trend");
            return;
        }
        trendMs += took;
        worstMs = std::max(worstMs, took);
        begin = std::chrono::steady_clock::now();
        cpu = CpuMs();
        int rows = 0;
        store.ForEachRun({}, [&](const RunSummary& run) {
            benchmark::DoNotOptimize(run.id);
            ++rows;
            return true;
        });
        listMs += MsSince(begin);
        listCpuMs += CpuMs() - cpu;
        if (rows != kTrendRuns) {
            state.SkipWithError("wrong list");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["trend_ms"] = trendMs / n;
    state.counters["worst_trend_ms"] = worstMs;
    state.counters["list_ms"] = listMs / n;
    state.counters["trend_per_list"] = trendMs / listMs;
    state.counters["trend_cpu_ms"] = trendCpuMs / n;
    state.counters["list_cpu_ms"] = listCpuMs / n;
    state.counters["budget_ms"] = kTrendBudgetMs;
}
BENCHMARK(BM_TrendOf10000RunsBesideTheList)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReplicateFiguresOfTen(benchmark::State& state) {
    CArchiveStore store;
    store.OpenLocal(TheArchive().path);
    const qint64 middle = TheArchive().ids[kTrendRuns / 2];
    for (auto _ : state) {
        const auto group = store.ReplicateRuns(middle);
        const auto stats = group ? store.ResultStatisticsOf(*group) : std::nullopt;
        if (!stats || stats->size() != 3 || (*stats)[0].n != 10) {
            state.SkipWithError("wrong group");
            return;
        }
    }
}
BENCHMARK(BM_ReplicateFiguresOfTen)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
