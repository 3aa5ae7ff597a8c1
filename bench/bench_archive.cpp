// SPDX-License-Identifier: GPL-3.0-or-later
// The run archive as the form feels it: the cost of handing a batch of readings to the recorder
// against the 5 ms the UI thread may spend, with the synchronous commit it replaces as the peer;
// at 100,000 runs, the whole list beside the bare SELECT of the same rows through the same
// SQLite layer (its floor), one page of the Runs window deep in the list, and the Runs window
// itself opening on them (first page, model, table and the first paint), against the 200 ms it
// may take; and the start-up's check for unfinished runs at 100 and at 100,000 runs.

#include "ArchiveStore.h"
#include "RunRecorder.h"
#include "RunsDlg.h"

#include <QApplication>
#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// One commit period's worth of readings at the run's 300 ms tick, rounded up.
constexpr int kBatch = 4;
constexpr double kUiBudgetMs = 5.0;
constexpr int kListRuns = 100000;
constexpr int kSmallRuns = 100;
constexpr double kListBudgetMs = 200.0;

// On the real disk (not a tmpfs) so that a commit pays its fsync.
std::unique_ptr<QTemporaryDir> NewDir() {
    return std::make_unique<QTemporaryDir>("/var/tmp/velk-bench-XXXXXX");
}

RunInfo BenchInfo(int n) {
    RunInfo info;
    info.startedUtc = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(n * 97L);
    info.t0 = 1.0;
    info.dThreshold = 1.0;
    info.tauThreshold = 1.0;
    info.port = "COM1";
    info.device = "/dev/ttyS0";
    info.sample = QStringLiteral("Sample %1").arg(n);
    info.operatorName = n % 2 == 0 ? "Dana" : "Lee";
    info.notes = "bench";
    return info;
}

ArchivedSample BenchSample(int i) {
    return {i,
            300 * i,
            static_cast<std::uint16_t>(33000 + i % 3000),
            static_cast<std::uint16_t>(34000 + i % 3000),
            0.5 + i,
            1.25 * i,
            2.5,
            0};
}

// The UI thread's side of a batch: queueing it for the writer thread, which commits meanwhile.
void BM_RecorderBatchOnUiThread(benchmark::State& state) {
    const auto dir = NewDir();
    CRunRecorder recorder({dir->filePath("runs.sqlite"), {}});
    recorder.Open();
    recorder.Start(BenchInfo(0));
    int i = 0;
    double worstMs = 0.0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (int k = 0; k < kBatch; ++k, ++i) {
            const ArchivedSample s = BenchSample(i);
            recorder.AppendSample(s.rawTau, s.rawD, s.d, s.tau, s.ratio, s.tMs, s.flags);
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - begin;
        worstMs = std::max(worstMs, took.count());
        // A run has at most kCapacity readings; start another so the table stays realistic.
        if (i >= 16384) {
            recorder.End(EndReason::Capacity);
            recorder.Start(BenchInfo(i));
            i = 0;
        }
    }
    recorder.End(EndReason::Stopped);
    state.counters["worst_ms"] = worstMs;
    state.counters["budget_ms"] = kUiBudgetMs;
}
// A fixed count: 80,000 readings are hours of runs; flooding the queue without end measures
// only the allocator.
BENCHMARK(BM_RecorderBatchOnUiThread)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// The peer: the same batch committed on the calling thread, fsync included, as the UI thread
// would pay without the writer thread.
void BM_SynchronousCommitOfABatch(benchmark::State& state) {
    const auto dir = NewDir();
    CArchiveStore store;
    if (!store.OpenLocal(dir->filePath("runs.sqlite"))) {
        state.SkipWithError(store.LastError().toStdString().c_str());
        return;
    }
    RunInfo info = BenchInfo(0);
    const qint64 run = *store.InsertRun(info);
    int i = 0;
    double worstMs = 0.0;
    std::vector<ArchivedSample> batch(kBatch);
    for (auto _ : state) {
        for (ArchivedSample& s : batch) {
            s = BenchSample(i++);
        }
        const auto begin = std::chrono::steady_clock::now();
        store.AppendSamples(run, batch);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - begin;
        worstMs = std::max(worstMs, took.count());
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["budget_ms"] = kUiBudgetMs;
}
BENCHMARK(BM_SynchronousCommitOfABatch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Finished runs of a few samples each, made once per size in path.
void MakeArchive(const QString& path, int runs) {
    CArchiveStore store;
    store.OpenLocal(path);
    QSqlDatabase db = store.Database();
    db.transaction();
    QSqlQuery end(db);
    end.prepare("UPDATE runs SET ended_utc = ?, end_reason = 'time', sample_count = 200"
                " WHERE id = ?");
    for (int n = 0; n < runs; ++n) {
        RunInfo info = BenchInfo(n);
        const qint64 id = *store.InsertRun(info);
        end.addBindValue(FormatUtc(info.startedUtc.addSecs(65)));
        end.addBindValue(id);
        end.exec();
    }
    db.commit();
}

class ListFixture {
  public:
    explicit ListFixture(int runs) : m_dir(NewDir()), m_runs(runs) { MakeArchive(Path(), runs); }
    QString Path() const { return m_dir->filePath("runs.sqlite"); }
    int Runs() const { return m_runs; }

  private:
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_runs;
};

const ListFixture& TheList() {
    static const ListFixture list(kListRuns);
    return list;
}

const ListFixture& SmallList() {
    static const ListFixture list(kSmallRuns);
    return list;
}

const ListFixture& ListOf(int runs) {
    return runs == kSmallRuns ? SmallList() : TheList();
}

// The whole list turned into RunSummary values, as the Runs window once read it.
void BM_ListRunsWhole(benchmark::State& state) {
    CArchiveStore store;
    store.OpenLocal(TheList().Path());
    for (auto _ : state) {
        const auto runs = store.ListRuns();
        benchmark::DoNotOptimize(runs->data());
        if (static_cast<int>(runs->size()) != kListRuns) {
            state.SkipWithError("wrong count");
        }
    }
}
BENCHMARK(BM_ListRunsWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

// Its floor: the same SELECT through Qt's SQLite driver, each value fetched and dropped.
void BM_BareSelectWhole(benchmark::State& state) {
    CArchiveStore store;
    store.OpenLocal(TheList().Path());
    for (auto _ : state) {
        QSqlQuery q(store.Database());
        q.setForwardOnly(true);
        q.exec("SELECT id, uid, started_utc, ended_utc, end_reason, head, tau_range, d_range, t0,"
               " t1, t2, d_threshold, tau_threshold, port, device, program_version, sample,"
               " operator, notes, sample_count FROM runs ORDER BY started_utc DESC, id DESC");
        int rows = 0;
        while (q.next()) {
            for (int c = 0; c < 20; ++c) {
                benchmark::DoNotOptimize(q.value(c));
            }
            ++rows;
        }
        if (rows != kListRuns) {
            state.SkipWithError("wrong count");
        }
    }
}
BENCHMARK(BM_BareSelectWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

// One page of the Runs window deep in the list, from the key of the row before it.
void BM_ListRunsPageDeep(benchmark::State& state) {
    CArchiveStore store;
    store.OpenLocal(TheList().Path());
    std::optional<RunPageKey> after;
    for (int k = 0; k < 200; ++k) {
        after = store.ListRunsPage({}, after, CRunsModel::kPageRows)->last;
    }
    for (auto _ : state) {
        const auto page = store.ListRunsPage({}, after, CRunsModel::kPageRows);
        if (!page || static_cast<int>(page->runs.size()) != CRunsModel::kPageRows) {
            state.SkipWithError("wrong count");
        }
    }
    state.counters["budget_ms"] = kListBudgetMs;
}
BENCHMARK(BM_ListRunsPageDeep)->Unit(benchmark::kMillisecond);

// What the user waits for after File > Runs...: the window made on the archive, its first page
// listed, laid out and painted once (offscreen, into its backing store).
void BM_RunsWindowOpens(benchmark::State& state) {
    CArchiveStore store;
    store.OpenLocal(TheList().Path());
    for (auto _ : state) {
        CRunsDlg dialog(store);
        dialog.show();
        QApplication::processEvents();
        if (dialog.Model().rowCount() == 0) {
            state.SkipWithError("no rows");
        }
    }
    state.counters["budget_ms"] = kListBudgetMs;
}
BENCHMARK(BM_RunsWindowOpens)->Unit(benchmark::kMillisecond);

// The check for unfinished runs at every start-up, on an archive of 100 runs and on the big one.
void BM_UnfinishedRunCheck(benchmark::State& state) {
    CArchiveStore store;
    store.OpenLocal(ListOf(static_cast<int>(state.range(0))).Path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.MarkInterrupted());
    }
}
BENCHMARK(BM_UnfinishedRunCheck)->Unit(benchmark::kMicrosecond)->Arg(kSmallRuns)->Arg(kListRuns);

} // namespace

int main(int argc, char** argv) {
    // No display is needed to measure the Runs window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt SQL loads its drivers through the application object; the window needs widgets.
    QApplication app(argc, argv);
    // --make_archive=FILE:RUNS leaves an archive of that many finished runs for the scripts'
    // measures of the command-line tools, and does nothing else.
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a.startsWith("--make_archive=")) {
            const QString target = a.mid(15);
            const qsizetype colon = target.lastIndexOf(':');
            MakeArchive(target.left(colon), target.mid(colon + 1).toInt());
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
