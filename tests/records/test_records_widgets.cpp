// SPDX-License-Identifier: GPL-3.0-or-later
// The Sign dialog, the audit trail and the Runs window's marks, on a real SQLite archive.
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "ArchivedReport.h"
#include "RecordsDlgs.h"
#include "ReportPage.h"
#include "RunsDlg.h"
#include "ScriptedPrompts.h"
#include "Session.h"
#include "SessionLock.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>

#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace {

constexpr const char* kReviewerPw = "review-pass-2";

class RecordsWidgetsTest : public ::testing::Test {
  protected:
    TempDir dir;
    CArchiveStore store;
    ScriptedPrompts prompts;
    qint64 run = 0;

    void SetUp() override {
        ASSERT_TRUE(store.OpenLocal(dir.File("runs.sqlite")));
        RunInfo info = SyntheticInfo("Glycerol 85 %");
        run = *store.InsertRun(info);
        std::vector<ArchivedSample> samples;
        for (int i = 0; i < 12; ++i) {
            samples.push_back(SyntheticSample(i));
        }
        ASSERT_TRUE(store.AppendSamples(run, samples));
        ASSERT_TRUE(store.EndRun(run, info.startedUtc.addSecs(4), EndReason::Time));
        ASSERT_TRUE(store.AddAccount(
            {"dana", "Dana Reviewer", Role::Reviewer, *HashPassword(kReviewerPw)}, "alice"));
        ASSERT_TRUE(store.AddAccount(
            {"olaf", "Olaf Operator", Role::Operator, *HashPassword("operate-pass-3")}, "alice"));
    }
    void TearDown() override { SetSessionAccount(std::nullopt); }

    // Offscreen pictures for the user guide, when VELK_SCREENSHOT_DIR names a folder.
    static void Picture(QWidget& widget, const char* name) {
        const QString folder = qEnvironmentVariable("VELK_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            widget.show();
            widget.grab().save(folder + "/" + name);
        }
    }
};

// The password is asked for at the moment of signing: a wrong one or a role that may not give
// the meaning is told and signs nothing, and the field never keeps what was typed.
TEST_F(RecordsWidgetsTest, SignDialogSignsOnlyWithTheRightPasswordAndRole) {
    CSignDlg dlg(store, run);
    Picture(dlg, "records-sign.png");
    struct Case {
        const char* user;
        const char* password;
        int meaning; // 0 reviewed, 1 approved
        const char* told;
    };
    const Case refused[] = {
        {"dana", "review-pass-x", 0, "wrong"},
        {"olaf", "operate-pass-3", 0, "may not sign \"reviewed\""},
        {"dana", kReviewerPw, 1, "may not sign \"approved\""},
    };
    for (const Case& c : refused) {
        dlg.UserEdit()->setText(c.user);
        dlg.PasswordEdit()->setText(c.password);
        dlg.MeaningCombo()->setCurrentIndex(c.meaning);
        EXPECT_FALSE(dlg.Sign()) << c.user;
        ASSERT_FALSE(prompts.asked.empty());
        EXPECT_EQ(prompts.asked.back().text, "The run was not signed.");
        EXPECT_THAT(prompts.asked.back().detail.toStdString(), HasSubstr(c.told));
        EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty());
    }
    EXPECT_TRUE(store.LoadRunRecords(run)->signatures.empty());
    dlg.UserEdit()->setText("dana");
    dlg.PasswordEdit()->setText(kReviewerPw);
    dlg.MeaningCombo()->setCurrentIndex(0);
    EXPECT_TRUE(dlg.Sign());
    EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty());
    ASSERT_EQ(store.LoadRunRecords(run)->signatures.size(), 1u);
    EXPECT_EQ(store.LoadRunRecords(run)->signatures[0].fullName, "Dana Reviewer");

    // The report's page carries the signature as it stands, with the run's uid and fingerprint.
    ReportModel report = ArchivedRunReport(*store.LoadRun(run));
    AddRunRecords(report, *store.LoadRunRecords(run));
    ASSERT_TRUE(report.records);
    EXPECT_EQ(report.records->uid, store.FindRun(run)->info.uid.toStdString());
    EXPECT_EQ(report.records->fingerprint, store.FindRun(run)->fingerprint.toStdString());
    ASSERT_EQ(report.records->signatures.size(), 1u);
    EXPECT_THAT(report.records->signatures[0], HasSubstr("Reviewed by Dana Reviewer (dana), "));
    EXPECT_FALSE(report.records->anyVoid);
    const QString folder = qEnvironmentVariable("VELK_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        std::string error;
        const ReportModel runs[] = {report};
        ASSERT_TRUE(WriteReportPdf(runs, (folder + "/records-report.pdf").toStdString(),
                                   ReportPageSize(), error))
            << error;
    }
}

// The trail shows each change with old and new value and reason, and the signature above it
// says it is void once the run changed after it.
TEST_F(RecordsWidgetsTest, AuditTrailShowsChangesAndVoidSignatures) {
    QString error;
    ASSERT_TRUE(SignRunAs(store, run, "dana", kReviewerPw, SignMeaning::Reviewed, error));
    const QString uid = store.FindRun(run)->info.uid;
    ASSERT_TRUE(store.UpdateRunDetails(uid, "Glycerol 87 %", "Dana", "batch 7\nsecond line",
                                       {"olaf", "concentration mistyped"}));
    ASSERT_TRUE(store.LogIssued(run, audit::kReportIssued, "/lab/reports/glycerol.pdf",
                                "3f5a0c9d52e1b7a4c8f06e2d9b1a7c3e5f0d2b4a6c8e1f3a5b7d9c0e2f4a6b8c",
                                "olaf"));
    CAuditDlg dlg(store, run);
    Picture(dlg, "records-audit.png");
    QTableWidget* t = dlg.Table();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->item(0, 3)->text(), "signed");
    EXPECT_EQ(t->item(1, 3)->text(), "details edited");
    EXPECT_EQ(t->item(1, 4)->text(), "sample");
    EXPECT_EQ(t->item(1, 5)->text(), "Glycerol 85 %");
    EXPECT_EQ(t->item(1, 6)->text(), "Glycerol 87 %");
    EXPECT_EQ(t->item(1, 7)->text(), "concentration mistyped");
    EXPECT_EQ(t->item(2, 3)->text(), "report issued");
    const std::string head = dlg.SignaturesLabel()->text().toStdString();
    EXPECT_THAT(head, HasSubstr("Reviewed by Dana Reviewer (dana)"));
    EXPECT_THAT(head, HasSubstr("VOID"));
    EXPECT_THAT(head, HasSubstr("concentration mistyped"));
    EXPECT_THAT(head, HasSubstr(store.FindRun(run)->fingerprint.toStdString()));
}

// A run whose readings were changed behind Velk's back is marked in the Runs window as verify
// would name it; an untouched run is not.
TEST_F(RecordsWidgetsTest, RunsWindowMarksARunThatNoLongerMatchesItsFingerprint) {
    RunInfo other = SyntheticInfo("untouched");
    other.startedUtc = other.startedUtc.addSecs(-3600);
    const qint64 clean = *store.InsertRun(other);
    ASSERT_TRUE(store.AppendSamples(clean, {SyntheticSample(0)}));
    ASSERT_TRUE(store.EndRun(clean, other.startedUtc.addSecs(1), EndReason::Time));
    QSqlQuery q(store.Database());
    ASSERT_TRUE(q.exec("DROP TRIGGER samples_no_update"));
    ASSERT_TRUE(q.exec(QStringLiteral("UPDATE samples SET raw_d = raw_d + 1 WHERE run_id = %1 "
                                      "AND idx = 3")
                           .arg(run)));
    CRunsDlg dlg(store);
    ASSERT_EQ(dlg.Model().rowCount(), 2);
    const auto warnings = [&](int row) {
        return dlg.Model().data(dlg.Model().index(row, CRunsModel::kWarnings)).toString();
    };
    EXPECT_THAT(warnings(0).toStdString(), HasSubstr("DOES NOT MATCH ITS FINGERPRINT"));
    EXPECT_THAT(warnings(1).toStdString(), ::testing::Not(HasSubstr("FINGERPRINT")));
}

// With a Velk account signed in, the Runs window keeps an operator from retiring.
TEST_F(RecordsWidgetsTest, OperatorMayNotRetireInTheRunsWindow) {
    SetSessionAccount(*store.FindAccount("olaf"));
    CRunsDlg dlg(store);
    EXPECT_FALSE(dlg.OnRetire());
    EXPECT_EQ(prompts.asked.back().text, "Retiring a run takes a reviewer or an admin.");
    EXPECT_FALSE(store.FindRun(run)->retiredUtc);
    SetSessionAccount(*store.FindAccount("dana"));
    prompts.texts.push_back(QString("spindle was worn"));
    EXPECT_TRUE(dlg.OnRetire());
    EXPECT_EQ(store.LoadAudit()->back().user, "dana");
}

} // namespace

namespace {

// Signing in checks the password as signing does; a failure says why and leaves the session
// as it was. The locked window's dialog cannot be dismissed without a sign-in.
TEST_F(RecordsWidgetsTest, SignInSetsTheSessionOnlyWithTheRightPassword) {
    CSignInDlg dlg(store, CSignInDlg::Purpose::Start);
    dlg.UserEdit()->setText("dana");
    dlg.PasswordEdit()->setText("not it");
    EXPECT_FALSE(dlg.SignIn());
    EXPECT_EQ(dlg.ProblemLabel()->text(), "The user name or the password is wrong.");
    EXPECT_FALSE(SessionAccount());
    EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty());
    dlg.PasswordEdit()->setText(kReviewerPw);
    EXPECT_TRUE(dlg.SignIn());
    ASSERT_TRUE(SessionAccount());
    EXPECT_EQ(SessionUser(), "dana");

    CSignInDlg locked(store, CSignInDlg::Purpose::Unlock);
    locked.show();
    EXPECT_FALSE(locked.close());
    EXPECT_TRUE(locked.isVisible());
}

// A password older than the admin allows signs no one in: the dialog asks for a new one, twice,
// refuses a mismatch, the old one or one the rules refuse, and signs in once it is set. The
// renewal is on the trail. The sign-in's clock is the dialog's seam, 100 days on.
TEST_F(RecordsWidgetsTest, AnExpiredPasswordIsReplacedInTheSignInDialog) {
    AccountPolicy policy = store.LoadPolicy();
    policy.maxPasswordDays = 90;
    ASSERT_TRUE(store.StorePolicy(policy, "alice"));
    const QDateTime later = QDateTime::currentDateTimeUtc().addDays(100);
    CSignInDlg dlg(store, CSignInDlg::Purpose::Start);
    dlg.SetClock([&] { return later; });
    dlg.show();
    EXPECT_FALSE(dlg.NewPasswordEdit()->isVisible());
    dlg.UserEdit()->setText("dana");
    dlg.PasswordEdit()->setText(kReviewerPw);
    EXPECT_FALSE(dlg.SignIn());
    EXPECT_FALSE(SessionAccount());
    EXPECT_THAT(dlg.ProblemLabel()->text().toStdString(), HasSubstr("older than an admin allows"));
    EXPECT_TRUE(dlg.NewPasswordEdit()->isVisible());
    EXPECT_FALSE(dlg.PasswordEdit()->isVisible());
    Picture(dlg, "records-password-expired.png");
    struct Case {
        const char* password;
        const char* repeated;
        const char* told;
    };
    const Case refused[] = {
        {"fresh-pass-77", "fresh-pass-78", "differ"},
        {kReviewerPw, kReviewerPw, "differ from the one that expired"},
        {"short1", "short1", "at least 10 characters"},
    };
    for (const Case& c : refused) {
        dlg.NewPasswordEdit()->setText(c.password);
        dlg.RepeatPasswordEdit()->setText(c.repeated);
        EXPECT_FALSE(dlg.SignIn()) << c.told;
        EXPECT_THAT(dlg.ProblemLabel()->text().toStdString(), HasSubstr(c.told));
        EXPECT_TRUE(dlg.NewPasswordEdit()->text().isEmpty());
        EXPECT_FALSE(SessionAccount());
    }
    dlg.NewPasswordEdit()->setText("fresh-pass-77");
    dlg.RepeatPasswordEdit()->setText("fresh-pass-77");
    ASSERT_TRUE(dlg.SignIn()) << dlg.ProblemLabel()->text().toStdString();
    EXPECT_EQ(SessionUser(), "dana");
    const AuditEntry renewed = store.LoadAudit()->back();
    EXPECT_EQ(renewed.action, audit::kUserChanged);
    EXPECT_EQ(renewed.user, "dana");
    EXPECT_EQ(renewed.reason, "the password had expired");
    Account account;
    EXPECT_EQ(store.SignIn("dana", "fresh-pass-77", account, later), SignInResult::Ok);
    EXPECT_EQ(store.SignIn("dana", kReviewerPw, account, later), SignInResult::WrongPassword);
    EXPECT_TRUE(store.Verify()->Ok());
}

// The window locks once after the idle time; any input starts the time again; 0 never locks.
TEST(IdleLock, LocksAfterTheIdleTimeOnceAndInputRestartsIt) {
    qint64 now = 0;
    CIdleLock lock(15, [&] { return now; });
    int due = 0;
    QObject::connect(&lock, &CIdleLock::lockDue, [&] { ++due; });
    now = 15 * 60000 - 1;
    lock.Check();
    EXPECT_EQ(due, 0);
    now += 1;
    lock.Check();
    lock.Check();
    EXPECT_EQ(due, 1);
    QObject target;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    lock.eventFilter(&target, &key);
    now += 14 * 60000;
    lock.Check();
    EXPECT_EQ(due, 1);
    now += 60000;
    lock.Check();
    EXPECT_EQ(due, 2);

    CIdleLock never(0, [&] { return now; });
    QObject::connect(&never, &CIdleLock::lockDue, [&] { ++due; });
    now += 1000 * 60000;
    never.Check();
    EXPECT_EQ(due, 2);
}

} // namespace
