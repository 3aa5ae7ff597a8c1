// SPDX-License-Identifier: GPL-3.0-or-later
// The records in a real archive, on SQLite and on a PostgreSQL server of the test's own, through
// the store and through velk-runs, velk-users and velk-report as processes.
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "PgServer.h"
#include "RunRecorder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include <gmock/gmock.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

using ::testing::HasSubstr;

namespace {

CPgServer* g_server = nullptr;

enum class Engine { SQLite, PostgreSQL };

struct ToolResult {
    int exit = -1;
    std::string out;
    std::string err;
};

constexpr const char* kAdminPw = "admin-pass-1";
constexpr const char* kReviewerPw = "review-pass-2";
constexpr const char* kOperatorPw = "operate-pass-3";

class RecordsTest : public ::testing::TestWithParam<Engine> {
  public: // the tampering table's cases call the helpers
    TempDir dir;
    CArchiveStore store;
    QStringList where; // the tools' --archive FILE or --server CONNINFO
    QString conninfo;
    int files = 0;

    void SetUp() override { Fresh(); }

    // An empty archive of the engine under test; each call a new one.
    void Fresh() {
        store.Close();
        const std::string name = "r" + std::to_string(++files);
        if (GetParam() == Engine::SQLite) {
            const QString path = dir.File((name + ".sqlite").c_str());
            ASSERT_TRUE(store.OpenLocal(path)) << store.LastError().toStdString();
            where = {"--archive", path};
            return;
        }
        ASSERT_NE(g_server, nullptr);
        // Short names: the server cuts names beyond 63 bytes.
        static int made = 0;
        const std::string db = "records_" + std::to_string(++made);
        ASSERT_TRUE(g_server->CreateDatabase(db));
        conninfo = g_server->Conninfo(db);
        ASSERT_TRUE(store.OpenServer(conninfo)) << store.LastError().toStdString();
        where = {"--server", conninfo};
    }

    // A run of count readings, ended; taken by method when given.
    qint64 AddRun(const QString& sample, int count, const Method* method = nullptr) {
        RunInfo info = SyntheticInfo(sample);
        if (method != nullptr) {
            info.methodUid = QString::fromStdString(method->uid);
            info.methodVersion = method->version;
        }
        const std::optional<qint64> id = store.InsertRun(info);
        EXPECT_TRUE(id) << store.LastError().toStdString();
        std::vector<ArchivedSample> samples;
        for (int i = 0; i < count; ++i) {
            samples.push_back(SyntheticSample(i));
        }
        EXPECT_TRUE(store.AppendSamples(*id, samples)) << store.LastError().toStdString();
        EXPECT_TRUE(store.EndRun(*id, info.startedUtc.addMSecs(300 * count), EndReason::Time));
        return *id;
    }

    ToolResult Tool(const char* program, const QStringList& args, const std::string& input = {}) {
        QProcess p;
        p.start(QString::fromLatin1(program), where + args);
        EXPECT_TRUE(p.waitForStarted(30000));
        p.write(QByteArray::fromStdString(input));
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
    }
    ToolResult Runs(const QStringList& args, const std::string& input = {}) {
        return Tool(VELK_RUNS_PATH, args, input);
    }
    ToolResult Users(const QStringList& args, const std::string& input = {}) {
        return Tool(VELK_USERS_PATH, args, input);
    }

    // alice (admin), dana (reviewer), olaf (operator), as a lab sets them up.
    void AddAccounts() {
        ToolResult r = Users(
            {"add", "alice", "--role", "admin", "--full-name", "Alice Admin", "--password-stdin"},
            std::string(kAdminPw) + "\n");
        ASSERT_EQ(r.exit, 0) << r.err;
        r = Users({"--as", "alice", "add", "dana", "--role", "reviewer", "--full-name",
                   "Dana Reviewer", "--password-stdin"},
                  std::string(kAdminPw) + "\n" + kReviewerPw + "\n");
        ASSERT_EQ(r.exit, 0) << r.err;
        r = Users({"--as", "alice", "add", "olaf", "--role", "operator", "--full-name",
                   "Olaf Operator", "--password-stdin"},
                  std::string(kAdminPw) + "\n" + kOperatorPw + "\n");
        ASSERT_EQ(r.exit, 0) << r.err;
    }

    ToolResult Sign(qint64 id, const char* meaning, const char* user, const std::string& pw) {
        return Runs(
            {"sign", QString::number(id), "--meaning", meaning, "--user", user, "--password-stdin"},
            pw + "\n");
    }

    // Lets the owner change what the archive's triggers keep, as someone with the file or the
    // database owner's login can.
    void LiftAppendOnly(const QString& table) {
        QSqlQuery q(store.Database());
        if (GetParam() == Engine::SQLite) {
            ASSERT_TRUE(q.exec("DROP TRIGGER " + table + "_no_update"));
            ASSERT_TRUE(q.exec("DROP TRIGGER " + table + "_no_delete"));
        } else {
            ASSERT_TRUE(
                q.exec("ALTER TABLE " + table + " DISABLE TRIGGER " + table + "_append_only"))
                << q.lastError().text().toStdString();
        }
    }

    void Exec(const QString& sql) {
        QSqlQuery q(store.Database());
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
};

// A changed reading, settings value or audit row makes verify exit 6 and name it; an intact
// archive passes with 0. Each case on an archive of its own.
TEST_P(RecordsTest, VerifyNamesEveryRunAndAuditRowThatNoLongerMatches) {
    struct Case {
        const char* what;
        std::function<void(RecordsTest&, qint64 a, qint64 b)> tamper;
        std::string named;
    };
    const Case cases[] = {
        {"a raw reading",
         [](RecordsTest& t, qint64 a, qint64) {
             t.LiftAppendOnly("samples");
             t.Exec(QStringLiteral("UPDATE samples SET raw_tau = raw_tau + 1 WHERE run_id = %1 "
                                   "AND idx = 2")
                        .arg(a));
         },
         "run A"},
        {"a reading removed",
         [](RecordsTest& t, qint64 a, qint64) {
             t.LiftAppendOnly("samples");
             t.Exec(QStringLiteral("DELETE FROM samples WHERE run_id = %1 AND idx = 5").arg(a));
         },
         "run A"},
        {"a settings value",
         [](RecordsTest& t, qint64, qint64 b) {
             t.Exec(QStringLiteral("UPDATE runs SET t1 = 0.75 WHERE id = %1").arg(b));
         },
         "run B"},
        {"an audit row's value",
         [](RecordsTest& t, qint64, qint64) {
             t.LiftAppendOnly("audit");
             t.Exec("UPDATE audit SET new_value = 'forged' WHERE seq = 1");
         },
         "audit row 1:"},
        {"an audit row removed",
         [](RecordsTest& t, qint64, qint64) {
             t.LiftAppendOnly("audit");
             t.Exec("DELETE FROM audit WHERE seq = 1");
         },
         "audit row 2:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        const qint64 a = AddRun("honey", 8);
        const qint64 b = AddRun("oil", 4);
        const QString uid = store.FindRun(b)->info.uid;
        const QString notes = store.FindRun(b)->info.notes;
        ASSERT_TRUE(store.UpdateRunDetails(uid, "oil 2", "Dana", notes, {"dana", "typo"}));
        ASSERT_TRUE(store.UpdateRunDetails(uid, "oil 3", "Dana", notes, {"dana", "typo again"}));
        ToolResult r = Runs({"verify"});
        ASSERT_EQ(r.exit, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("2 runs and 2 audit rows checked: all match"));

        c.tamper(*this, a, b);
        r = Runs({"verify"});
        EXPECT_EQ(r.exit, 6) << r.out << r.err;
        std::string named = c.named;
        named = std::regex_replace(named, std::regex("run A"), "run " + std::to_string(a) + " ");
        named = std::regex_replace(named, std::regex("run B"), "run " + std::to_string(b) + " ");
        EXPECT_THAT(r.out, HasSubstr(named)) << r.out;
        // Only what was changed is named.
        const auto lines = std::count(r.out.begin(), r.out.end(), '\n');
        EXPECT_EQ(lines, 2) << r.out;
        // One run asked for: the other run's change is not its problem, the chain always is.
        const qint64 other = c.named == "run A" ? b : a;
        r = Runs({"verify", QString::number(other)});
        EXPECT_EQ(r.exit, c.named.starts_with("audit") ? 6 : 0) << r.out;
    }
}

// Retiring needs a reason and takes the run off the list; every reading stays, and the trail
// says who retired it and why. With Velk accounts it takes a reviewer's password.
TEST_P(RecordsTest, RetiringKeepsEveryReading) {
    const qint64 keep = AddRun("keep", 3);
    const qint64 gone = AddRun("gone", 9);
    EXPECT_EQ(Runs({"retire", QString::number(gone)}).exit, 64);
    ToolResult r = Runs({"retire", QString::number(gone), "--reason", "wrong spindle"});
    ASSERT_EQ(r.exit, 0) << r.err;
    r = Runs({"list"});
    EXPECT_EQ(r.out.substr(0, r.out.find('\t')), std::to_string(keep));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    r = Runs({"list", "--all"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    EXPECT_THAT(r.out,
                ::testing::MatchesRegex("(.|\n)*\tgone\t(.|\n)*\t[0-9-]+T[0-9:.]+Z\n(.|\n)*"));
    // When it was retired is the list's 14th column, after the verdict and the temperature.
    const std::string goneLine = r.out.substr(r.out.find(std::to_string(gone) + "\t"));
    const QStringList columns =
        QString::fromStdString(goneLine.substr(0, goneLine.find('\n'))).split('\t');
    ASSERT_EQ(columns.size(), 14) << goneLine;
    EXPECT_TRUE(columns[13].endsWith('Z')) << goneLine;
    r = Runs({"list", "--all", "--json"});
    EXPECT_THAT(r.out, HasSubstr("\"retired_utc\":\"" + columns[13].toStdString() + "\""));
    EXPECT_THAT(r.out, HasSubstr("\"retired_utc\":null"));
    EXPECT_EQ(store.LoadSamples(gone)->size(), 9u);
    EXPECT_EQ(store.FindRun(gone)->sampleCount, 9);
    r = Runs({"audit", QString::number(gone)});
    EXPECT_THAT(r.out, HasSubstr("\tretired\t" + store.FindRun(gone)->info.uid.toStdString() +
                                 "\tretired_utc\t\t\twrong spindle\n"));
    EXPECT_EQ(Runs({"verify"}).exit, 0);

    // With accounts, an operator may not retire; a reviewer may.
    AddAccounts();
    EXPECT_EQ(Runs({"retire", QString::number(keep), "--reason", "x"}).exit, 3);
    r = Runs(
        {"retire", QString::number(keep), "--reason", "x", "--user", "olaf", "--password-stdin"},
        std::string(kOperatorPw) + "\n");
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("takes a reviewer"));
    r = Runs(
        {"retire", QString::number(keep), "--reason", "x", "--user", "dana", "--password-stdin"},
        std::string(kReviewerPw) + "\n");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(store.LoadSamples(keep)->size(), 3u);
}

// A wrong password, an unknown user, or a role that may not give the meaning cannot sign; each
// is told, a failed sign-in is on the trail, and repeated failures lock the account.
TEST_P(RecordsTest, WrongPasswordOrRoleCannotSign) {
    const qint64 id = AddRun("cream", 6);
    AddAccounts();
    struct Case {
        const char* meaning;
        const char* user;
        std::string password;
        const char* told;
    };
    const Case refused[] = {
        {"reviewed", "dana", "review-pass-x", "wrong"},
        {"reviewed", "nobody", kReviewerPw, "wrong"},
        {"reviewed", "olaf", kOperatorPw, "may not sign \"reviewed\""},
        {"approved", "dana", kReviewerPw, "may not sign \"approved\""},
    };
    for (const Case& c : refused) {
        const ToolResult r = Sign(id, c.meaning, c.user, c.password);
        EXPECT_EQ(r.exit, 3) << c.user;
        EXPECT_THAT(r.err, HasSubstr(c.told)) << c.user;
    }
    EXPECT_TRUE(store.LoadRunRecords(id)->signatures.empty());

    ToolResult r = Sign(id, "reviewed", "dana", kReviewerPw);
    ASSERT_EQ(r.exit, 0) << r.err;
    r = Sign(id, "approved", "alice", kAdminPw);
    ASSERT_EQ(r.exit, 0) << r.err;
    const RunRecords records = *store.LoadRunRecords(id);
    ASSERT_EQ(records.signatures.size(), 2u);
    EXPECT_EQ(records.signatures[0].fullName, "Dana Reviewer");
    EXPECT_EQ(records.signatures[0].meaning, SignMeaning::Reviewed);
    EXPECT_EQ(records.signatures[1].signer, "alice");
    EXPECT_EQ(records.signatures[1].fingerprint, store.FindRun(id)->fingerprint);
    EXPECT_FALSE(records.signatures[0].voided);

    // Five failures in a row lock dana; then the right password is refused too, until an
    // admin enables the account again.
    for (int i = 0; i < 5; ++i) {
        Sign(id, "reviewed", "dana", "guess");
    }
    r = Sign(id, "reviewed", "dana", kReviewerPw);
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("locked"));
    r = Users({"list"});
    EXPECT_THAT(r.out, HasSubstr("dana\tDana Reviewer\treviewer\tlocked\t5\n"));
    ASSERT_EQ(Users({"--as", "alice", "enable", "dana"}, std::string(kAdminPw) + "\n").exit, 0);
    EXPECT_EQ(Sign(id, "reviewed", "dana", kReviewerPw).exit, 0);
    const auto trail = store.LoadAudit();
    const auto failed = std::count_if(trail->begin(), trail->end(), [](const AuditEntry& e) {
        return e.action == audit::kSignInFailed;
    });
    EXPECT_EQ(failed, 2 + 6); // two wrong passwords or names above, five guesses, one locked
    EXPECT_EQ(Runs({"verify"}).exit, 0);
}

// A signed run is locked: a change without a reason is refused, one with a reason voids the
// signatures, and the report then says so, logged with the PDF's SHA-256.
TEST_P(RecordsTest, ChangeAfterSigningNeedsAReasonAndVoidsTheSignature) {
    const qint64 id = AddRun("syrup", 7);
    const QString uid = store.FindRun(id)->info.uid;
    AddAccounts();
    ASSERT_EQ(Sign(id, "reviewed", "dana", kReviewerPw).exit, 0);

    EXPECT_FALSE(store.UpdateRunDetails(uid, "syrup B", "Dana", "", {"olaf", " "}));
    EXPECT_THAT(store.LastError().toStdString(), HasSubstr("needs a reason"));
    EXPECT_EQ(store.FindRun(id)->info.sample, "syrup");
    EXPECT_FALSE(store.LoadRunRecords(id)->signatures[0].voided);

    ASSERT_TRUE(store.UpdateRunDetails(uid, "syrup B", "Dana", "", {"olaf", "batch mix-up"}));
    const Signature s = store.LoadRunRecords(id)->signatures[0];
    EXPECT_TRUE(s.voided);
    EXPECT_EQ(s.voidReason, "batch mix-up");
    // Signing again after the change stands.
    ASSERT_EQ(Sign(id, "reviewed", "dana", kReviewerPw).exit, 0);
    EXPECT_FALSE(store.LoadRunRecords(id)->signatures[1].voided);

    const std::string pdf = (dir.Path() / "report.pdf").string();
    QProcess report;
    report.start(VELK_REPORT_PATH, where + QStringList{"--run", QString::number(id), "--out",
                                                       QString::fromStdString(pdf)});
    ASSERT_TRUE(report.waitForFinished(60000));
    ASSERT_EQ(report.exitCode(), 0) << report.readAllStandardError().toStdString();
    const std::string txt = (dir.Path() / "report.txt").string();
    ASSERT_EQ(std::system(("pdftotext -layout " + pdf + " " + txt).c_str()), 0);
    std::ifstream in(txt);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), HasSubstr("Run uid: " + uid.toStdString()));
    EXPECT_THAT(text.str(), HasSubstr(store.FindRun(id)->fingerprint.toStdString()));
    EXPECT_THAT(text.str(), HasSubstr("Reviewed by Dana Reviewer (dana)"));
    EXPECT_THAT(text.str(), HasSubstr("VOID"));
    EXPECT_THAT(text.str(), HasSubstr("batch mix-up"));

    // The issued report is on the run's trail with the SHA-256 of its bytes (sha256sum).
    const std::string sums = (dir.Path() / "sums").string();
    ASSERT_EQ(std::system(("sha256sum " + pdf + " >" + sums).c_str()), 0);
    std::ifstream sumFile(sums);
    std::string sha;
    sumFile >> sha;
    const auto trail = *store.LoadAudit(uid);
    ASSERT_FALSE(trail.empty());
    EXPECT_EQ(trail.back().action, audit::kReportIssued);
    EXPECT_EQ(trail.back().newValue, sha);
    EXPECT_EQ(trail.back().field, pdf);
}

// velk-users: the first account is an admin; later changes take an admin's password; the
// password rules hold; a disabled account cannot sign.
TEST_P(RecordsTest, AccountsAreManagedByAnAdmin) {
    EXPECT_EQ(Users({"add", "bob", "--role", "operator", "--full-name", "Bob", "--password-stdin"},
                    "bob-pass-123\n")
                  .exit,
              3);
    ToolResult r =
        Users({"add", "alice", "--role", "admin", "--full-name", "Alice", "--password-stdin"},
              "short1\n");
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("at least 10 characters"));
    AddAccounts();
    // Not without an admin's password; not by a reviewer.
    EXPECT_EQ(Users({"add", "eve", "--role", "admin", "--full-name", "Eve", "--password-stdin"},
                    "eve-pass-1234\n")
                  .exit,
              3);
    r = Users(
        {"--as", "dana", "add", "eve", "--role", "admin", "--full-name", "Eve", "--password-stdin"},
        std::string(kReviewerPw) + "\neve-pass-1234\n");
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("not an admin"));
    // One's own password, with the old one.
    r = Users({"--as", "dana", "passwd", "dana", "--password-stdin"},
              std::string(kReviewerPw) + "\nnew-review-pass-9\n");
    EXPECT_EQ(r.exit, 0) << r.err;
    const qint64 id = AddRun("gel", 3);
    EXPECT_EQ(Sign(id, "reviewed", "dana", kReviewerPw).exit, 3);
    EXPECT_EQ(Sign(id, "reviewed", "dana", "new-review-pass-9").exit, 0);
    ASSERT_EQ(Users({"--as", "alice", "disable", "dana"}, std::string(kAdminPw) + "\n").exit, 0);
    r = Sign(id, "reviewed", "dana", "new-review-pass-9");
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("disabled"));
    r = Users({"--as", "alice", "policy", "--min-length", "14", "--max-failures", "3"},
              std::string(kAdminPw) + "\n");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("min-length\t14\n"));
    EXPECT_EQ(store.LoadPolicy().maxFailures, 3);
    r = Users({"list"});
    EXPECT_EQ(r.out, "alice\tAlice Admin\tadmin\tactive\t0\n"
                     "dana\tDana Reviewer\treviewer\tdisabled\t0\n"
                     "olaf\tOlaf Operator\toperator\tactive\t0\n");
    // No password or hash in the trail.
    const auto trail = store.LoadAudit();
    ASSERT_TRUE(trail);
    for (const AuditEntry& e : *trail) {
        for (const std::string* v : {&e.oldValue, &e.newValue, &e.field}) {
            EXPECT_EQ(v->find("pass-"), std::string::npos) << *v;
            EXPECT_EQ(v->find("argon2"), std::string::npos) << *v;
        }
    }
    EXPECT_EQ(Runs({"verify"}).exit, 0);
}

Method PaintMethod(double low) {
    MethodError error;
    std::optional<Method> method = MethodFromJson(
        R"({"name": "Paint A release", "version": 1, "results": [
            {"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s", "low": )" +
            std::to_string(low) + R"(, "high": 450}]})",
        error);
    EXPECT_TRUE(method) << error.Text();
    return method.value_or(Method{});
}

MethodResults Evaluated(double eta, bool pass) {
    MethodResults results;
    results.pass = pass;
    results.results = {{"eta_100", ResultType::ViscosityAt, eta, "mPa·s", 380.0, 450.0, pass, ""}};
    return results;
}

// A method's versions and a run's stored evaluations used to leave no trace: a method version
// replaced before any run used it, or results re-evaluated, lost what they were. Each is now an
// audit row in the one chain, with what it replaced, and the chain still verifies.
TEST_P(RecordsTest, MethodVersionsAndEvaluationsAreAuditRowsInTheChain) {
    Method method = PaintMethod(380);
    ASSERT_TRUE(store.StoreMethod(method, "alice")) << store.LastError().toStdString();
    const std::string first = MethodToJson(method);
    ASSERT_TRUE(store.StoreMethod(method, "alice")); // the same again: nothing new
    Method changed = PaintMethod(390);
    changed.uid = method.uid;
    ASSERT_TRUE(store.StoreMethod(changed, "alice")); // unused yet: replaced
    const qint64 id = AddRun("paint", 4, &changed);
    const std::string uid = store.FindRun(id)->info.uid.toStdString();
    ASSERT_TRUE(store.StoreResults(id, changed, Evaluated(412.5, true),
                                   QDateTime::currentDateTimeUtc(),
                                   CArchiveStore::Overwrite::Always, "olaf"))
        << store.LastError().toStdString();
    ASSERT_TRUE(store.StoreResults(id, changed, Evaluated(371.25, false),
                                   QDateTime::currentDateTimeUtc(),
                                   CArchiveStore::Overwrite::Always, "dana"));
    // Version 1 is used now: a change becomes version 2.
    Method next = PaintMethod(400);
    next.uid = method.uid;
    next.version = 2;
    ASSERT_TRUE(store.StoreMethod(next, "alice"));

    const std::optional<std::vector<AuditEntry>> trail = store.LoadAudit();
    ASSERT_TRUE(trail) << store.LastError().toStdString();
    ASSERT_EQ(trail->size(), 5u);
    const std::string field1 = "Paint A release (" + method.uid + ") version 1";
    const AuditEntry& created = (*trail)[0];
    EXPECT_EQ(created.action, audit::kMethodSaved);
    EXPECT_EQ(created.user, "alice");
    EXPECT_EQ(created.field, field1);
    EXPECT_EQ(created.oldValue, "");
    EXPECT_EQ(created.newValue, first);
    const AuditEntry& replaced = (*trail)[1];
    EXPECT_EQ(replaced.field, field1);
    EXPECT_EQ(replaced.oldValue, first);
    EXPECT_EQ(replaced.newValue, MethodToJson(changed));
    const AuditEntry& evaluated = (*trail)[2];
    EXPECT_EQ(evaluated.action, audit::kAnalysisSaved);
    EXPECT_EQ(evaluated.user, "olaf");
    EXPECT_EQ(evaluated.runUid, uid);
    EXPECT_EQ(evaluated.oldValue, "");
    const std::string pass =
        "method " + method.uid + " version 1: pass; eta_100 = 412.5 mPa·s [380, 450] PASS";
    EXPECT_EQ(evaluated.newValue, pass);
    const AuditEntry& again = (*trail)[3];
    EXPECT_EQ(again.oldValue, pass);
    EXPECT_THAT(again.newValue, HasSubstr(": fail; eta_100 = 371.25 mPa·s [380, 450] FAIL"));
    EXPECT_EQ((*trail)[4].field, "Paint A release (" + method.uid + ") version 2");
    const std::optional<ArchiveVerification> check = store.Verify();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->Ok());
    EXPECT_EQ(check->auditRowsChecked, 5);
    ToolResult r = Runs({"audit", QString::number(id)});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("analysis_saved"));
    EXPECT_EQ(Runs({"verify"}).exit, 0);
}

// An admin's maximum password age: on the clock of the sign-in, a password older than that is
// refused until its owner sets a new one (velk-users passwd), which must differ and is audited;
// an expired password signs nothing. Before, a password was good for ever.
TEST_P(RecordsTest, AnExpiredPasswordMustBeReplacedBeforeItSignsAgain) {
    AddAccounts();
    ToolResult r = Users({"--as", "alice", "policy", "--max-password-days", "90"},
                         std::string(kAdminPw) + "\n");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("max-password-days\t90\n"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Account account;
    EXPECT_EQ(store.SignIn("dana", kReviewerPw, account, now.addDays(89)), SignInResult::Ok);
    EXPECT_EQ(store.SignIn("dana", "not it", account, now.addDays(91)),
              SignInResult::WrongPassword);
    account = {};
    EXPECT_EQ(store.SignIn("dana", kReviewerPw, account, now.addDays(91)), SignInResult::Expired);
    EXPECT_EQ(account.name, "dana");
    EXPECT_EQ(store.FindAccount("dana")->failures, 0) << "an old but right password is no failure";
    EXPECT_EQ(store.LoadAudit()->back().action, audit::kSignInFailed);

    // The tools run on today's clock: the password was set 91 days ago.
    Exec("UPDATE users SET password_utc = '" + FormatUtc(now.addDays(-91)) +
         "' WHERE name = 'dana'");
    const qint64 id = AddRun("gel", 3);
    r = Sign(id, "reviewed", "dana", kReviewerPw);
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("older than an admin allows"));
    EXPECT_THAT(Users({"list"}).out, HasSubstr("dana\tDana Reviewer\treviewer\texpired\t0\n"));
    // Its own successor only, and not itself again.
    r = Users({"--as", "dana", "passwd", "olaf", "--password-stdin"},
              std::string(kReviewerPw) + "\nnew-review-pass-9\n");
    EXPECT_EQ(r.exit, 3);
    r = Users({"--as", "dana", "passwd", "dana", "--password-stdin"},
              std::string(kReviewerPw) + "\n" + kReviewerPw + "\n");
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("must differ"));
    r = Users({"--as", "dana", "passwd", "dana", "--password-stdin"},
              std::string(kReviewerPw) + "\nnew-review-pass-9\n");
    ASSERT_EQ(r.exit, 0) << r.err;
    r = Sign(id, "reviewed", "dana", "new-review-pass-9");
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::vector<AuditEntry> trail = *store.LoadAudit();
    const auto renewed = std::find_if(trail.begin(), trail.end(), [](const AuditEntry& e) {
        return e.action == audit::kUserChanged && e.reason == "the password had expired";
    });
    ASSERT_NE(renewed, trail.end());
    EXPECT_EQ(renewed->user, "dana");
    EXPECT_EQ(renewed->field, "dana");
    EXPECT_EQ(renewed->newValue, "password set");
    EXPECT_EQ(Runs({"verify"}).exit, 0);
}

// A run evaluated again after it was signed no longer stands as signed: the signature is void.
TEST_P(RecordsTest, EvaluatingASignedRunAgainVoidsItsSignature) {
    Method method = PaintMethod(380);
    ASSERT_TRUE(store.StoreMethod(method));
    const qint64 id = AddRun("paint", 4, &method);
    ASSERT_TRUE(store.StoreResults(id, method, Evaluated(412.5, true)));
    ASSERT_TRUE(store.AddSignature(id, {"dana", "Dana Reviewer", Role::Reviewer, {}},
                                   SignMeaning::Reviewed));
    EXPECT_FALSE(store.LoadRunRecords(id)->signatures.at(0).voided);
    ASSERT_TRUE(store.StoreResults(id, method, Evaluated(371.25, false)));
    EXPECT_TRUE(store.LoadRunRecords(id)->signatures.at(0).voided);
}

INSTANTIATE_TEST_SUITE_P(Engines, RecordsTest,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) {
                             return info.param == Engine::SQLite ? "SQLite" : "PostgreSQL";
                         });

// The SQL block of docs/compliance.md that sets up the server's roles, as written there.
std::string ComplianceGrants() {
    std::ifstream in(VELK_COMPLIANCE_DOC);
    std::stringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    const auto section = doc.find("## Enforcement on the lab server");
    const auto start = doc.find("```sql\n", section);
    const auto end = doc.find("```", start + 7);
    return section == std::string::npos || start == std::string::npos
               ? std::string()
               : doc.substr(start + 7, end - start - 7);
}

// The test server's database db, as the server login user.
QString Login(const char* db, const char* user, const char* password) {
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 password=%4")
        .arg(g_server->Port())
        .arg(QLatin1String(db), QLatin1String(user), QLatin1String(password));
}

// The roles and grants docs/compliance.md gives, run on the real server: an operator's login
// records runs, corrects details and signs in, but cannot update or delete readings or audit
// rows, drop the triggers, retire or sign; a reviewer's login can retire and sign.
TEST(RecordsServerRoles, OperatorLoginCannotAlterTheRecord) {
    ASSERT_NE(g_server, nullptr);
    ASSERT_TRUE(g_server->CreateDatabase("t_roles"));
    const std::string grants = ComplianceGrants();
    ASSERT_FALSE(grants.empty());
    qint64 signedRun = 0;
    {
        CArchiveStore owner;
        ASSERT_TRUE(owner.OpenServer(g_server->Conninfo("t_roles")));
        RunInfo info = SyntheticInfo("owner's run");
        signedRun = *owner.InsertRun(info);
        ASSERT_TRUE(owner.AppendSamples(signedRun, {SyntheticSample(0), SyntheticSample(1)}));
        ASSERT_TRUE(owner.EndRun(signedRun, info.startedUtc.addSecs(1), EndReason::Time));
        Account dana{"dana", "Dana Reviewer", Role::Reviewer, *HashPassword(kReviewerPw)};
        ASSERT_TRUE(owner.AddAccount(dana, "owner"));
        QSqlQuery q(owner.Database());
        ASSERT_TRUE(q.exec(QString::fromStdString(grants))) << q.lastError().text().toStdString();
        for (const char* login :
             {"CREATE ROLE olaf LOGIN PASSWORD 'olaf-pw' IN ROLE velk_operator",
              "CREATE ROLE rita LOGIN PASSWORD 'rita-pw' IN ROLE velk_reviewer"}) {
            ASSERT_TRUE(q.exec(login)) << q.lastError().text().toStdString();
        }
    }
    const auto login = [](const char* user, const char* password) {
        return Login("t_roles", user, password);
    };

    CArchiveStore op;
    ASSERT_TRUE(op.OpenServer(login("olaf", "olaf-pw"))) << op.LastError().toStdString();
    // What recording needs works.
    RunInfo info = SyntheticInfo("operator's run");
    const std::optional<qint64> id = op.InsertRun(info);
    ASSERT_TRUE(id) << op.LastError().toStdString();
    ASSERT_TRUE(op.AppendSamples(*id, {SyntheticSample(0), SyntheticSample(1), SyntheticSample(2)}))
        << op.LastError().toStdString();
    ASSERT_TRUE(op.EndRun(*id, info.startedUtc.addSecs(1), EndReason::Stopped))
        << op.LastError().toStdString();
    ASSERT_TRUE(op.UpdateRunDetails(info.uid, "renamed", "Olaf", "", {"olaf", "typo"}))
        << op.LastError().toStdString();
    Account account;
    EXPECT_EQ(op.SignIn("dana", "wrong", account), SignInResult::WrongPassword);

    // What would alter the record is refused by the server.
    const QString tamper[] = {
        QStringLiteral("UPDATE samples SET raw_tau = 1 WHERE run_id = %1").arg(signedRun),
        QStringLiteral("DELETE FROM samples WHERE run_id = %1").arg(signedRun),
        "UPDATE audit SET reason = 'forged'",
        "DELETE FROM audit",
        "DELETE FROM signatures",
        QStringLiteral("DELETE FROM runs WHERE id = %1").arg(signedRun),
        QStringLiteral("UPDATE runs SET retired_utc = 'x' WHERE id = %1").arg(signedRun),
        "ALTER TABLE samples DISABLE TRIGGER samples_append_only",
        "DROP TRIGGER audit_append_only ON audit",
        "UPDATE users SET role = 'admin'",
        "INSERT INTO signatures (run_uid, signer, full_name, signed_utc, meaning, fingerprint,"
        " audit_seq) VALUES ('u', 'olaf', 'Olaf', 't', 'approved', 'f', 1)",
    };
    for (const QString& sql : tamper) {
        QSqlQuery q(op.Database());
        EXPECT_FALSE(q.exec(sql)) << sql.toStdString();
    }
    EXPECT_FALSE(op.RetireRun(signedRun, {"olaf", "covering up"}));
    EXPECT_FALSE(op.AddSignature(signedRun, account, SignMeaning::Reviewed));
    EXPECT_EQ(op.LoadSamples(signedRun)->size(), 2u);
    const std::optional<ArchiveVerification> check = op.Verify();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->Ok());
    EXPECT_EQ(check->runsChecked, 2);

    // A reviewer's login signs and retires.
    CArchiveStore rev;
    ASSERT_TRUE(rev.OpenServer(login("rita", "rita-pw"))) << rev.LastError().toStdString();
    QString error;
    EXPECT_TRUE(SignRunAs(rev, signedRun, "dana", kReviewerPw, SignMeaning::Reviewed, error))
        << error.toStdString();
    EXPECT_TRUE(rev.RetireRun(*id, {"dana", "duplicate"})) << rev.LastError().toStdString();
    EXPECT_TRUE(rev.Verify()->Ok());
}

// Runs docs/compliance.md's block one statement at a time, leaving out the roles an earlier case
// made (roles belong to the whole server, not to one database).
void ApplyComplianceGrants(QSqlDatabase db) {
    const QStringList statements = QString::fromStdString(ComplianceGrants()).split(';');
    ASSERT_GT(statements.size(), 5);
    for (QString statement : statements) {
        QStringList lines = statement.split('\n');
        lines.removeIf([](const QString& line) { return line.trimmed().startsWith("--"); });
        statement = lines.join('\n').trimmed();
        if (statement.isEmpty()) {
            continue;
        }
        QSqlQuery q(db);
        if (statement.startsWith("CREATE ROLE ")) {
            q.prepare("SELECT 1 FROM pg_roles WHERE rolname = ?");
            q.addBindValue(statement.section(' ', 2, 2));
            ASSERT_TRUE(q.exec());
            if (q.next()) {
                continue;
            }
        }
        ASSERT_TRUE(q.exec(statement))
            << statement.toStdString() << ": " << q.lastError().text().toStdString();
    }
}

// A finished run of the local archive, queued for the lab server as the recorder queues it.
qint64 AddQueuedRun(CArchiveStore& store, const QString& sample) {
    RunInfo info = SyntheticInfo(sample);
    const qint64 id = *store.InsertRun(info);
    EXPECT_TRUE(store.AppendSamples(id, {SyntheticSample(0), SyntheticSample(1)}));
    EXPECT_TRUE(store.EndRun(id, info.startedUtc.addSecs(1), EndReason::Time));
    EXPECT_TRUE(store.AddToOutbox(id));
    return id;
}

// What the program's next round with the lab server sends, through the server login given; the
// refusals it tells of.
std::vector<QString> SyncWith(const QString& local, const QString& conninfo) {
    std::vector<QString> told;
    std::mutex mutex;
    CRunRecorder recorder({local, conninfo});
    QObject::connect(&recorder, &CRunRecorder::serverRejected, [&](const QString& text) {
        std::lock_guard lock(mutex);
        told.push_back(text);
    });
    QObject::connect(&recorder, &CRunRecorder::serverUnavailable, [&](const QString& text) {
        std::lock_guard lock(mutex);
        told.push_back(text);
    });
    recorder.Open();
    EXPECT_TRUE(recorder.Flush(std::chrono::seconds(60)));
    std::lock_guard lock(mutex);
    return told;
}

// Signatures, retirements and the audit trail made in the local archive used to stay there: the
// lab server had the runs but not who signed or retired them, nor why. Now the server's trail
// gets every local row once, in order, with the signatures and retirements they record, under
// the documented grants: an operator's login sends the runs but is refused the signatures and
// retirements (they wait, and the refusal is told), a reviewer's login sends them. A second
// round adds nothing, a retirement the server has already stays as it is, and the server's own
// chain verifies with the copies in it.
TEST(RecordsServerCopy, SignaturesRetirementsAndTheTrailReachTheServerOnce) {
    ASSERT_NE(g_server, nullptr);
    ASSERT_TRUE(g_server->CreateDatabase("t_copy"));
    CArchiveStore owner;
    ASSERT_TRUE(owner.OpenServer(g_server->Conninfo("t_copy"))) << owner.LastError().toStdString();
    ApplyComplianceGrants(owner.Database());
    for (const char* role : {"CREATE ROLE otto LOGIN PASSWORD 'otto-pw' IN ROLE velk_operator",
                             "CREATE ROLE rosa LOGIN PASSWORD 'rosa-pw' IN ROLE velk_reviewer"}) {
        QSqlQuery q(owner.Database());
        ASSERT_TRUE(q.exec(role)) << q.lastError().text().toStdString();
    }
    const auto login = [](const char* user, const char* password) {
        return Login("t_copy", user, password);
    };

    TempDir dir;
    const QString path = dir.File("runs.sqlite");
    CArchiveStore mine;
    ASSERT_TRUE(mine.OpenLocal(path));
    mine.SetServerCopy(true);
    ASSERT_TRUE(mine.AddAccount(
        {"dana", "Dana Reviewer", Role::Reviewer, *HashPassword(kReviewerPw)}, "alice"));
    const qint64 signedRun = AddQueuedRun(mine, "signed");
    const qint64 retiredRun = AddQueuedRun(mine, "retired");
    const qint64 bothRun = AddQueuedRun(mine, "retired on both");
    const QString signedUid = mine.FindRun(signedRun)->info.uid;
    QString error;
    ASSERT_TRUE(SignRunAs(mine, signedRun, "dana", kReviewerPw, SignMeaning::Reviewed, error))
        << error.toStdString();
    ASSERT_TRUE(
        mine.UpdateRunDetails(signedUid, "signed, lot 2", "Dana", "", {"dana", "lot typo"}));
    ASSERT_TRUE(mine.RetireRun(retiredRun, {"dana", "duplicate"}));

    // An operator's login: the runs arrive, the signature and what follows it wait.
    std::vector<QString> told = SyncWith(path, login("otto", "otto-pw"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains("signed by dana")) << told[0].toStdString();
    CArchiveStore server;
    ASSERT_TRUE(server.OpenServer(g_server->Conninfo("t_copy")));
    RunFilter all;
    all.includeRetired = true;
    ASSERT_EQ(server.ListRuns(all)->size(), 3u);
    const qint64 serverSigned = *server.FindRunByUid(signedUid);
    EXPECT_TRUE(server.LoadRunRecords(serverSigned)->signatures.empty());
    const QString archive = *mine.ArchiveUid();
    EXPECT_EQ(server.CopiedAuditSeq(archive), 1) << "the row before the signature";
    {
        CArchiveStore op;
        ASSERT_TRUE(op.OpenServer(login("otto", "otto-pw")));
        for (const char* sql : {"UPDATE audit SET origin_hash = 'forged'",
                                "UPDATE audit SET origin_seq = 7", "DELETE FROM audit"}) {
            QSqlQuery q(op.Database());
            EXPECT_FALSE(q.exec(sql)) << sql;
        }
    }

    // The lab retires a run on the server before this computer's later retirement arrives.
    {
        CArchiveStore rev;
        ASSERT_TRUE(rev.OpenServer(login("rosa", "rosa-pw")));
        const QString bothUid = mine.FindRun(bothRun)->info.uid;
        ASSERT_TRUE(rev.RetireRun(*rev.FindRunByUid(bothUid), {"rosa", "retired on the server"}));
    }
    const std::optional<QDateTime> serverRetired =
        server.FindRun(*server.FindRunByUid(mine.FindRun(bothRun)->info.uid))->retiredUtc;
    ASSERT_TRUE(mine.RetireRun(bothRun, {"dana", "retired here later"}));

    // A reviewer's login sends the rest.
    told = SyncWith(path, login("rosa", "rosa-pw"));
    EXPECT_TRUE(told.empty()) << told[0].toStdString();
    const std::vector<AuditEntry> local = *mine.LoadAudit();
    const auto copies = [&] {
        std::vector<AuditEntry> rows;
        const std::vector<AuditEntry> trail = *server.LoadAudit();
        for (const AuditEntry& e : trail) {
            if (e.originArchive == archive.toStdString()) {
                rows.push_back(e);
            }
        }
        return rows;
    };
    const std::vector<AuditEntry> copied = copies();
    ASSERT_EQ(copied.size(), local.size());
    for (std::size_t i = 0; i < local.size(); ++i) {
        EXPECT_EQ(copied[i].originSeq, local[i].seq);
        EXPECT_EQ(copied[i].originHash, local[i].hash);
        EXPECT_EQ(copied[i].action, local[i].action);
        EXPECT_EQ(copied[i].user, local[i].user);
        EXPECT_EQ(copied[i].timeUtc, local[i].timeUtc);
        EXPECT_EQ(copied[i].runUid, local[i].runUid);
        EXPECT_EQ(copied[i].reason, local[i].reason);
    }
    const RunRecords here = *mine.LoadRunRecords(signedRun);
    const RunRecords there = *server.LoadRunRecords(serverSigned);
    ASSERT_EQ(there.signatures.size(), 1u);
    EXPECT_EQ(SignatureText(there.signatures[0]), SignatureText(here.signatures[0]));
    EXPECT_TRUE(there.signatures[0].voided);
    EXPECT_EQ(there.signatures[0].fingerprint, here.fingerprint);
    EXPECT_EQ(there.fingerprint, here.fingerprint);
    EXPECT_EQ(server.FindRun(serverSigned)->info.sample, "signed, lot 2");
    EXPECT_EQ(server.FindRun(*server.FindRunByUid(mine.FindRun(retiredRun)->info.uid))->retiredUtc,
              mine.FindRun(retiredRun)->retiredUtc);
    EXPECT_EQ(server.FindRun(*server.FindRunByUid(mine.FindRun(bothRun)->info.uid))->retiredUtc,
              serverRetired)
        << "the retirement the server had stays";
    const std::optional<ArchiveVerification> check = server.Verify();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->Ok());

    // Again, and one row by hand: nothing more.
    const std::size_t rows = server.LoadAudit()->size();
    EXPECT_TRUE(SyncWith(path, login("rosa", "rosa-pw")).empty());
    ASSERT_TRUE(server.CopyAuditRow(local[1], archive, mine.SignatureOfAuditRow(local[1].seq)));
    EXPECT_EQ(server.LoadAudit()->size(), rows);
    EXPECT_EQ(server.LoadRunRecords(serverSigned)->signatures.size(), 1u);
    EXPECT_TRUE(mine.Outbox()->empty());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CPgEnvironment(g_server));
    return RUN_ALL_TESTS();
}
