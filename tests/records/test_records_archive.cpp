// SPDX-License-Identifier: GPL-3.0-or-later
// The records in a real archive, on SQLite and on a PostgreSQL server of the test's own, through
// the store and through velk-runs, velk-users and velk-report as processes.
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "PgServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include <gmock/gmock.h>

#include <fstream>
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

    // A run of count readings, ended.
    qint64 AddRun(const QString& sample, int count) {
        RunInfo info = SyntheticInfo(sample);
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
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=t_roles user=%2 password=%3")
            .arg(g_server->Port())
            .arg(QLatin1String(user), QLatin1String(password));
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CPgEnvironment(g_server));
    return RUN_ALL_TESTS();
}
