// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "InstrumentSimulator.h"
#include "PgServer.h"
#include "RunExport.h"
#include "RunRecorder.h"
#include "StatsTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <signal.h>

namespace {

CPgServer* g_server = nullptr;

class ArchivePgTest : public ::testing::Test {
  protected:
    TempDir dir;
    QString local;
    QString server;
    std::vector<QString> unavailable;
    std::vector<QString> rejected;

    void SetUp() override {
        ASSERT_NE(g_server, nullptr);
        const std::string db =
            "t_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::string lower;
        for (char c : db) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        ASSERT_TRUE(g_server->CreateDatabase(lower));
        local = dir.File("runs.sqlite");
        server = g_server->Conninfo(lower);
    }

    void Watch(CRunRecorder& recorder) {
        QObject::connect(&recorder, &CRunRecorder::serverUnavailable,
                         [this](const QString& text) { unavailable.push_back(text); });
        QObject::connect(&recorder, &CRunRecorder::serverRejected,
                         [this](const QString& text) { rejected.push_back(text); });
    }

    // A whole run through a recorder of its own, as one program start takes it.
    void RecordRun(const QString& conninfo, int count) {
        CRunRecorder recorder({local, conninfo});
        Watch(recorder);
        recorder.Open();
        recorder.Start(SyntheticInfo("pg"));
        Append(recorder, 0, count);
        recorder.End(EndReason::Time);
        recorder.Flush();
        QCoreApplication::processEvents();
    }

    static void Append(CRunRecorder& recorder, int from, int to) {
        for (int i = from; i < to; ++i) {
            const ArchivedSample s = SyntheticSample(i);
            recorder.AppendSample(s.rawTau, s.rawD, s.d, s.tau, s.ratio, s.tMs, s.flags, s.tempC);
        }
    }

    // The next program start's recorder sends what the server lacks: then it has the whole run.
    void ExpectSentByTheNextRecorder(int samples, EndReason reason) {
        {
            CRunRecorder next({local, server});
            next.Open();
            ASSERT_TRUE(next.Flush(std::chrono::seconds(60)));
        }
        CArchiveStore store;
        ASSERT_TRUE(store.OpenServer(server));
        ExpectWholeRun(store, samples, reason);
    }

    // The run as the given archive holds it, with every sample compared bit for bit.
    static void ExpectWholeRun(CArchiveStore& store, int samples, EndReason reason) {
        const std::vector<RunSummary> runs = *store.ListRuns();
        ASSERT_EQ(runs.size(), 1u);
        const RunData run = *store.LoadRun(runs[0].id);
        EXPECT_EQ(run.summary.endReason, reason);
        EXPECT_EQ(run.summary.sampleCount, samples);
        EXPECT_EQ(run.summary.info.sample, SyntheticInfo("pg").sample);
        EXPECT_EQ(run.summary.info.notes, SyntheticInfo("pg").notes);
        ASSERT_EQ(static_cast<int>(run.samples.size()), samples);
        for (int i = 0; i < samples; ++i) {
            ExpectSameSample(run.samples[i], SyntheticSample(i));
        }
        if (run.summary.endedUtc && reason != EndReason::Interrupted) {
            ExpectTemperatureOfSyntheticRun(run.summary.info, samples);
        }
    }
};

TEST_F(ArchivePgTest, RunGoesToTheServer) {
    RecordRun(server, 40);
    EXPECT_TRUE(unavailable.empty());
    EXPECT_TRUE(rejected.empty());
    CArchiveStore store;
    ASSERT_TRUE(store.OpenServer(server)) << store.LastError().toStdString();
    EXPECT_EQ(store.SchemaVersion(), kSchemaVersion);
    ExpectWholeRun(store, 40, EndReason::Time);
    CArchiveStore mine;
    ASSERT_TRUE(mine.OpenLocal(local));
    EXPECT_TRUE(mine.Outbox()->empty());

    // The documented query means the same on the server: the same row from both engines.
    for (CArchiveStore* archive : {&store, &mine}) {
        QSqlQuery q(archive->Database());
        ASSERT_TRUE(q.exec(DocumentedQuery().replace("Glycerol%", "pg")))
            << q.lastError().text().toStdString();
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), "Dana");
        EXPECT_EQ(q.value(4).toInt(), 39);
    }

    // The same export from either engine.
    const std::string a = (dir.Path() / "a.txt").string();
    const std::string b = (dir.Path() / "b.txt").string();
    std::string error;
    ASSERT_TRUE(ExportRun(*store.LoadRun(store.ListRuns()->at(0).id), 1, 1, a, error));
    ASSERT_TRUE(ExportRun(*mine.LoadRun(mine.ListRuns()->at(0).id), 1, 1, b, error));
    EXPECT_EQ(ReadAll(a), ReadAll(b));
}

// The server goes away in the middle of a run and comes back: the samples wait in the local
// archive, the user is told once, and in the end the server has every sample exactly once.
TEST_F(ArchivePgTest, MethodsAndResults) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenServer(server)) << store.LastError().toStdString();
    CheckMethodsAndResults(store);
}

// The same statements on the server give the same replicate and trend figures.
TEST_F(ArchivePgTest, ReplicateAndTrendFigures) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenServer(server)) << store.LastError().toStdString();
    CheckReplicatesAndTrend(store);
}

TEST_F(ArchivePgTest, ServerStoppedMidRunGetsEverythingWhenBack) {
    CRunRecorder recorder({local, server});
    Watch(recorder);
    recorder.Open();
    recorder.Start(SyntheticInfo("pg"));
    Append(recorder, 0, 10);
    recorder.Flush();

    ASSERT_TRUE(g_server->Stop());
    Append(recorder, 10, 20);
    recorder.Flush();
    Append(recorder, 20, 30);
    recorder.Flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(unavailable.size(), 1u);
    {
        CArchiveStore mine;
        ASSERT_TRUE(mine.OpenLocal(local));
        EXPECT_EQ(mine.ListRuns()->at(0).sampleCount, 30);
    }

    ASSERT_TRUE(g_server->Resume());
    Append(recorder, 30, 35);
    recorder.End(EndReason::Stopped);
    recorder.Flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(unavailable.size(), 1u) << "told more than once";
    EXPECT_TRUE(rejected.empty());

    CArchiveStore store;
    ASSERT_TRUE(store.OpenServer(server));
    ExpectWholeRun(store, 35, EndReason::Stopped);
}

// A server down when the run starts: the run reaches it when a later recorder (the next program
// start) finds it answering.
TEST_F(ArchivePgTest, RunStartedWhileServerDownIsSentLater) {
    ASSERT_TRUE(g_server->Stop());
    RecordRun(server, 12);
    EXPECT_EQ(unavailable.size(), 1u);
    ASSERT_TRUE(g_server->Resume());
    {
        CRunRecorder recorder({local, server});
        recorder.Open();
        recorder.Flush();
    }
    CArchiveStore store;
    ASSERT_TRUE(store.OpenServer(server));
    ExpectWholeRun(store, 12, EndReason::Time);
}

// A method's results as an evaluation gives them: a value within limits, one without limits and
// one that could not be computed.
MethodResults SomeResults(bool pass) {
    MethodResults results;
    results.pass = pass;
    ResultValue eta{"eta_100", ResultType::ViscosityAt, 415.25, "mPa·s", 380.0, 450.0, pass, ""};
    ResultValue tau{"tau_5",      ResultType::StressAt, 2.5,          "Pa",
                    std::nullopt, std::nullopt,         std::nullopt, ""};
    ResultValue loop{"loop", ResultType::LoopAreaPercent, std::nullopt, "%", std::nullopt, 15.0,
                     false,  "no loop: no down-curve"};
    results.results = {eta, tau, loop};
    return results;
}

Method SomeMethod() {
    MethodError error;
    std::optional<Method> method = MethodFromJson(
        R"({"name": "Paint A release", "version": 2, "results": [
            {"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s", "low": 380,
             "high": 450},
            {"name": "tau_5", "type": "stress_at", "d": 5, "unit": "Pa"},
            {"name": "loop", "type": "loop_area_percent", "high": 15}]})",
        error);
    EXPECT_TRUE(method) << error.Text();
    return method.value_or(Method{});
}

void ExpectSameResults(const std::vector<ResultValue>& got, const std::vector<ResultValue>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].value, want[i].value) << want[i].name;
        EXPECT_EQ(got[i].unit, want[i].unit) << want[i].name;
        EXPECT_EQ(got[i].low, want[i].low) << want[i].name;
        EXPECT_EQ(got[i].high, want[i].high) << want[i].name;
        EXPECT_EQ(got[i].pass, want[i].pass) << want[i].name;
        EXPECT_EQ(got[i].reason, want[i].reason) << want[i].name;
    }
}

// The server is down when the run ends, when its details are corrected and when its method's
// results are stored: once it answers, its copy of the run has the corrected details, the
// method's version, the results and the verdict, beside every sample. Only the run's method uid
// and version used to reach it, and a correction never did.
TEST_F(ArchivePgTest, CorrectionsMethodAndResultsMadeWhileTheServerIsDownArriveLater) {
    ASSERT_TRUE(g_server->Stop());
    RecordRun(server, 12);
    Method stored = SomeMethod();
    const MethodResults results = SomeResults(true);
    QString uid;
    {
        CArchiveStore mine;
        ASSERT_TRUE(mine.OpenLocal(local));
        mine.SetServerCopy(true);
        const RunSummary run = mine.ListRuns()->at(0);
        uid = run.info.uid;
        ASSERT_TRUE(
            mine.UpdateRunDetails(uid, "pg, lot 7", "Eve", "re-weighed", {"eve", "lot typo"}))
            << mine.LastError().toStdString();
        ASSERT_TRUE(mine.StoreMethod(stored));
        ASSERT_TRUE(mine.StoreResults(run.id, stored, results));
        EXPECT_EQ(mine.Outbox()->size(), 1u);
    }
    ASSERT_TRUE(g_server->Resume());
    {
        CRunRecorder next({local, server});
        next.Open();
        ASSERT_TRUE(next.Flush(std::chrono::seconds(60)));
    }
    CArchiveStore store;
    ASSERT_TRUE(store.OpenServer(server));
    const std::vector<RunSummary> runs = *store.ListRuns();
    ASSERT_EQ(runs.size(), 1u);
    const RunSummary& copy = runs[0];
    EXPECT_EQ(copy.info.uid, uid);
    EXPECT_EQ(copy.info.sample, "pg, lot 7");
    EXPECT_EQ(copy.info.operatorName, "Eve");
    EXPECT_EQ(copy.info.notes, "re-weighed");
    EXPECT_EQ(copy.sampleCount, 12);
    EXPECT_EQ(copy.verdict, "pass");
    EXPECT_EQ(copy.info.methodUid.toStdString(), stored.uid);
    EXPECT_EQ(copy.info.methodVersion, 2);
    const std::optional<Method> there = store.FindMethod("Paint A release");
    ASSERT_TRUE(there) << store.LastError().toStdString();
    EXPECT_EQ(there->uid, stored.uid);
    EXPECT_EQ(MethodToJson(*there), MethodToJson(stored));
    ExpectSameResults(*store.LoadResults(copy.id), results.results);
    CArchiveStore mine;
    ASSERT_TRUE(mine.OpenLocal(local));
    EXPECT_TRUE(mine.Outbox()->empty());
}

// With the server up, a correction made after the run was sent reaches it while the program
// runs; a correction or evaluation the server's copy got later than ours is not overwritten by
// ours, and a later one of ours replaces it again.
TEST_F(ArchivePgTest, LaterCorrectionsWinOnTheServer) {
    CRunRecorder recorder({local, server});
    Watch(recorder);
    recorder.Open();
    recorder.Start(SyntheticInfo("pg"));
    Append(recorder, 0, 8);
    recorder.End(EndReason::Time);
    ASSERT_TRUE(recorder.Flush());

    CArchiveStore mine;
    ASSERT_TRUE(mine.OpenLocal(local));
    mine.SetServerCopy(true);
    const RunSummary run = mine.ListRuns()->at(0);
    const QString uid = run.info.uid;
    Method method = SomeMethod();
    ASSERT_TRUE(mine.StoreMethod(method));
    CArchiveStore store;
    ASSERT_TRUE(store.OpenServer(server));
    const qint64 serverId = *store.FindRunByUid(uid);
    const auto serverRun = [&] { return *store.FindRun(serverId); };

    ASSERT_TRUE(mine.UpdateRunDetails(uid, "pg corrected", "Eve", "first correction",
                                      {"eve", "wrong sample name"}));
    ASSERT_TRUE(mine.StoreResults(run.id, method, SomeResults(true)));
    ASSERT_TRUE(recorder.Flush());
    EXPECT_EQ(serverRun().info.sample, "pg corrected");
    // The server's audit trail has the correction as it was made here: by whom and why.
    const std::optional<std::vector<AuditEntry>> trail = store.LoadAudit(uid);
    ASSERT_TRUE(trail) << store.LastError().toStdString();
    const auto edited = std::find_if(trail->begin(), trail->end(), [](const AuditEntry& row) {
        return row.action == audit::kDetailsEdited && row.field == "sample";
    });
    ASSERT_NE(edited, trail->end());
    EXPECT_EQ(edited->user, "eve");
    EXPECT_EQ(edited->reason, "wrong sample name");
    EXPECT_EQ(edited->oldValue, "pg");
    EXPECT_EQ(edited->newValue, "pg corrected");
    EXPECT_EQ(serverRun().verdict, "pass");

    // The lab corrects the server's copy an hour from now (its clock, or a later edit there).
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
    ASSERT_TRUE(store.UpdateRunDetails(uid, "pg per the lab", "Lab", "", {"lab", ""}, later));
    ASSERT_TRUE(store.StoreResults(serverId, method, SomeResults(false), later));
    ASSERT_TRUE(mine.UpdateRunDetails(uid, "pg older", "Eve", "second correction", {"eve", ""}));
    ASSERT_TRUE(mine.StoreResults(run.id, method, SomeResults(true)));
    ASSERT_TRUE(recorder.Flush());
    EXPECT_EQ(serverRun().info.sample, "pg per the lab");
    EXPECT_EQ(serverRun().info.operatorName, "Lab");
    EXPECT_EQ(serverRun().verdict, "fail");
    ExpectSameResults(*store.LoadResults(serverId), SomeResults(false).results);
    EXPECT_TRUE(mine.Outbox()->empty()) << "kept the newer copy: nothing is left to send";

    ASSERT_TRUE(mine.UpdateRunDetails(uid, "pg newest", "Eve", "", {"eve", ""}, later.addSecs(60)));
    ASSERT_TRUE(recorder.Flush());
    EXPECT_EQ(serverRun().info.sample, "pg newest");
    EXPECT_EQ(serverRun().sampleCount, 8);
    EXPECT_TRUE(unavailable.empty());
    EXPECT_TRUE(rejected.empty());
}

// velk-record --method with a lab server: the server's copy of the run has the method's version,
// the results and the verdict, as the local archive has them.
TEST_F(ArchivePgTest, VelkRecordSendsItsMethodAndResults) {
    SimOptions options;
    options.rampUpSeconds = 6.0;
    options.holdSeconds = 3.0;
    options.rampDownSeconds = 6.0;
    CInstrumentSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    {
        QSettings profile(dir.File("config/Velk/Velk.conf"), QSettings::NativeFormat);
        profile.setValue("Archive/Server", server);
    }
    const std::string method = (dir.Path() / "method.json").string();
    std::ofstream(method, std::ios::binary) << R"({"name": "Sim check", "version": 4,
        "instrument": {"t0": 0, "t1": 0.1, "t2": 0.05},
        "analysis": {"segment": "up", "model": "newton"},
        "results": [
          {"name": "tau_2", "type": "stress_at", "d": 2, "unit": "Pa"},
          {"name": "eta_2", "type": "viscosity_at", "d": 2, "unit": "mPa·s", "low": 1e9}]})";
    QProcess record;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(dir.Path()));
    env.insert("XDG_CONFIG_HOME", dir.File("config"));
    env.insert("XDG_DATA_HOME", dir.File("data"));
    record.setProcessEnvironment(env);
    record.start(VELK_RECORD_PATH, {"--port", QString::fromStdString(sim.SlavePath()), "--method",
                                    QString::fromStdString(method), "--sample", "Batch 7", "--out",
                                    dir.File("run.txt")});
    ASSERT_TRUE(record.waitForFinished(90000));
    ASSERT_EQ(record.exitCode(), 5) << record.readAllStandardError().toStdString();

    CArchiveStore mine;
    ASSERT_TRUE(mine.OpenLocal(dir.File("data/Velk/runs.sqlite"), ArchiveAccess::Read));
    const RunSummary here = mine.ListRuns()->at(0);
    CArchiveStore store;
    ASSERT_TRUE(store.OpenServer(server, ArchiveAccess::Read));
    ASSERT_EQ(store.ListRuns()->size(), 1u);
    const RunSummary there = store.ListRuns()->at(0);
    EXPECT_EQ(there.info.uid, here.info.uid);
    EXPECT_EQ(there.verdict, "fail");
    EXPECT_EQ(there.info.methodUid, here.info.methodUid);
    EXPECT_EQ(there.info.methodVersion, 4);
    ASSERT_TRUE(store.FindMethod("Sim check", 4)) << store.LastError().toStdString();
    const std::vector<ResultValue> results = *mine.LoadResults(here.id);
    ASSERT_EQ(results.size(), 2u);
    ExpectSameResults(*store.LoadResults(there.id), results);
    EXPECT_TRUE(mine.Outbox()->empty());
}

// Wrong password: a message that says so, and the run is still on this computer.
TEST_F(ArchivePgTest, WrongCredentialsKeepTheRunLocal) {
    const std::string wrong = dir.Path() / "wrong-pgpass";
    std::ofstream(wrong) << "*:*:*:" << CPgServer::kUser << ":not-the-password\n";
    chmod(wrong.c_str(), 0600);
    const QString conninfo =
        server.section(" passfile=", 0, 0) + " passfile=" + QString::fromStdString(wrong);
    RecordRun(conninfo, 8);
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_TRUE(rejected[0].contains("password authentication failed"))
        << rejected[0].toStdString();
    EXPECT_TRUE(rejected[0].contains("~/.pgpass")) << rejected[0].toStdString();
    EXPECT_TRUE(unavailable.empty());

    CArchiveStore store;
    EXPECT_FALSE(store.OpenServer(conninfo));
    EXPECT_EQ(store.LastFailure(), ArchiveFailure::Rejected);
    CArchiveStore mine;
    ASSERT_TRUE(mine.OpenLocal(local));
    ExpectWholeRun(mine, 8, EndReason::Time);
    EXPECT_EQ(mine.Outbox()->size(), 1u) << "the run must still be sent once the login is fixed";
}

// The server frozen for the rest of a scope; woken at its end, or at once by Thaw, from any
// thread.
class FrozenServer {
  public:
    explicit FrozenServer(CPgServer& server) : m_server(server) {
        m_frozen = m_server.Signal(SIGSTOP);
    }
    ~FrozenServer() { Thaw(); }
    bool Frozen() const { return m_frozen; }
    void Thaw() {
        if (m_frozen.exchange(false)) {
            m_server.Signal(SIGCONT);
        }
    }

  private:
    CPgServer& m_server;
    std::atomic<bool> m_frozen{false};
};

// Ends a recorder as velk-record and the form end it, Flush with a short wait and then its
// destructor, and says how long that took. A watchdog wakes the server after a minute, so that
// a recorder that waits for it without a limit fails the test instead of hanging it.
std::chrono::milliseconds TimeTheEnd(std::unique_ptr<CRunRecorder>& recorder, FrozenServer* frozen,
                                     const std::function<void()>& release, bool& served) {
    std::promise<void> finished;
    auto watchdog = std::async(std::launch::async, [&, done = finished.get_future()] {
        if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
            if (frozen != nullptr) {
                frozen->Thaw();
            }
            release();
        }
    });
    const auto started = std::chrono::steady_clock::now();
    served = recorder->Flush(std::chrono::milliseconds(500));
    recorder.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    finished.set_value();
    watchdog.get();
    return took;
}

// A lab server that hangs (here stopped with SIGSTOP) must not keep a run from ending: Flush
// gives it a bounded time, the end cuts the send short, the local archive has every sample, and
// the next recorder sends the rest once the server is back. The wait used to have no limit.
TEST_F(ArchivePgTest, FrozenServerDoesNotHoldUpTheEnd) {
    auto recorder = std::make_unique<CRunRecorder>(ArchiveTarget{local, server});
    recorder->Open();
    recorder->Start(SyntheticInfo("pg"));
    Append(*recorder, 0, 10);
    ASSERT_TRUE(recorder->Flush());

    FrozenServer frozen(*g_server);
    ASSERT_TRUE(frozen.Frozen());
    Append(*recorder, 10, 20);
    recorder->End(EndReason::Time);
    bool served = true;
    const auto took = TimeTheEnd(
        recorder, &frozen, [] {}, served);
    EXPECT_FALSE(served);
    EXPECT_LT(took, std::chrono::milliseconds(kServerWaitMs)) << "waited for the frozen server";
    frozen.Thaw();
    {
        CArchiveStore mine;
        ASSERT_TRUE(mine.OpenLocal(local));
        ExpectWholeRun(mine, 20, EndReason::Time);
        EXPECT_EQ(mine.Outbox()->size(), 1u);
    }
    ExpectSentByTheNextRecorder(20, EndReason::Time);
}

// The same for a server that answers but waits on a lock another session holds on samples.
TEST_F(ArchivePgTest, LockedTableDoesNotHoldUpTheEnd) {
    auto recorder = std::make_unique<CRunRecorder>(ArchiveTarget{local, server});
    recorder->Open();
    recorder->Start(SyntheticInfo("pg"));
    Append(*recorder, 0, 5);
    ASSERT_TRUE(recorder->Flush());

    bool released = false;
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase("QPSQL", "velk-pg-locker");
        locker.setConnectOptions(server);
        ASSERT_TRUE(locker.open()) << locker.lastError().text().toStdString();
        ASSERT_TRUE(locker.transaction());
        QSqlQuery lock(locker);
        ASSERT_TRUE(lock.exec("LOCK TABLE samples IN ACCESS EXCLUSIVE MODE"));
        Append(*recorder, 5, 12);
        recorder->End(EndReason::Stopped);
        bool served = true;
        // The watchdog ends the lock from its own connection, as a DBA would.
        const auto took = TimeTheEnd(
            recorder, nullptr,
            [&] {
                QSqlDatabase admin = QSqlDatabase::addDatabase("QPSQL", "velk-pg-kill");
                admin.setConnectOptions(server);
                if (admin.open()) {
                    QSqlQuery(admin).exec("SELECT pg_terminate_backend(pid) FROM pg_locks"
                                          " WHERE mode = 'AccessExclusiveLock' AND granted"
                                          " AND pid <> pg_backend_pid()");
                }
            },
            served);
        EXPECT_FALSE(served);
        EXPECT_LT(took, std::chrono::milliseconds(kServerWaitMs)) << "waited for the lock";
        released = locker.rollback();
        locker.close();
    }
    QSqlDatabase::removeDatabase("velk-pg-locker");
    QSqlDatabase::removeDatabase("velk-pg-kill");
    EXPECT_TRUE(released);
    ExpectSentByTheNextRecorder(12, EndReason::Stopped);
}

// velk-record with the lab server frozen mid-run: Ctrl+C or SIGTERM still ends it at once, the
// file is written, and the local archive has the run. It used to wait for the server without a
// limit before even saving, and the signals were ignored meanwhile.
TEST_F(ArchivePgTest, VelkRecordEndsAndSavesWhileTheServerIsFrozen) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    {
        QSettings profile(dir.File("config/Velk/Velk.conf"), QSettings::NativeFormat);
        profile.setValue("Archive/Server", server);
    }
    QProcess record;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(dir.Path()));
    env.insert("XDG_CONFIG_HOME", dir.File("config"));
    env.insert("XDG_DATA_HOME", dir.File("data"));
    record.setProcessEnvironment(env);
    const QString out = dir.File("run.txt");
    record.start(VELK_RECORD_PATH,
                 {"--port", QString::fromStdString(sim.SlavePath()), "--t0", "1", "--out", out});
    ASSERT_TRUE(record.waitForStarted());

    // Frozen once the run has reached the server, so that the next send is the one that hangs.
    bool onServer = false;
    for (int attempt = 0; attempt < 300 && !onServer; ++attempt) {
        record.waitForFinished(100);
        CArchiveStore store;
        onServer = store.OpenServer(server, ArchiveAccess::Read) && store.ListRuns() &&
                   !store.ListRuns()->empty() && store.ListRuns()->front().sampleCount > 0;
    }
    ASSERT_TRUE(onServer) << record.readAllStandardError().toStdString();
    FrozenServer frozen(*g_server);
    ASSERT_TRUE(frozen.Frozen());
    const auto started = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(record.processId()), SIGTERM);
    const bool ended = record.waitForFinished(60000);
    const auto took = std::chrono::steady_clock::now() - started;
    frozen.Thaw();
    if (!ended) {
        record.waitForFinished(60000);
    }
    ASSERT_TRUE(ended) << "velk-record waited for the frozen server";
    EXPECT_LT(took, std::chrono::milliseconds(2 * kServerWaitMs + 2000));
    EXPECT_EQ(record.exitCode(), 0) << record.readAllStandardError().toStdString();
    EXPECT_TRUE(std::filesystem::exists(out.toStdString()));
    CArchiveStore mine;
    ASSERT_TRUE(mine.OpenLocal(dir.File("data/Velk/runs.sqlite"), ArchiveAccess::Read));
    ASSERT_EQ(mine.ListRuns()->size(), 1u);
    EXPECT_EQ(mine.ListRuns()->front().endReason, EndReason::Stopped);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CPgEnvironment(g_server));
    return RUN_ALL_TESTS();
}
