// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "PgServer.h"
#include "RunExport.h"
#include "RunRecorder.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>

#include <fstream>

namespace {

CPgServer* g_server = nullptr;

// One server for the whole program: initdb costs seconds, a database per test costs little.
class PgEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        m_server = std::make_unique<CPgServer>();
        std::string error;
        ASSERT_TRUE(m_server->Start(error)) << error;
        g_server = m_server.get();
    }
    void TearDown() override {
        g_server = nullptr;
        m_server.reset();
    }

  private:
    std::unique_ptr<CPgServer> m_server;
};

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
            recorder.AppendSample(s.rawTau, s.rawD, s.d, s.tau, s.ratio, s.tMs, s.flags);
        }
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PgEnvironment);
    return RUN_ALL_TESTS();
}
