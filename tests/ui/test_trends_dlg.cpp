// SPDX-License-Identifier: GPL-3.0-or-later
// The Trends window and the replicate summary on a real archive: what they show is the archive's
// figures, a click opens the run under it, and the summary's PDF reads back with poppler.
#include "ReplicatesDlg.h"
#include "RunsDlg.h"
#include "ScriptedPrompts.h"
#include "StatsTestSupport.h"
#include "TrendsDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

#include <cstdio>

namespace {

class TrendsDlgTest : public ::testing::Test {
  protected:
    TempDir dir;
    ScriptedPrompts prompts;
    CArchiveStore store;
    StatsArchive stats;

    void SetUp() override {
        ASSERT_TRUE(store.OpenLocal(dir.File("runs.sqlite")));
        stats = MakeStatsArchive(store);
        // The group's curves: the synthetic run's readings, one flagged out of range.
        std::vector<ArchivedSample> samples;
        for (int i = 0; i < 40; ++i) {
            samples.push_back(SyntheticSample(i));
        }
        for (qint64 id : stats.batchRuns) {
            ASSERT_TRUE(store.AppendSamples(id, samples));
        }
    }

    static void Click(QWidget* widget, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }

    static std::string PdfText(const QString& path) {
        std::string text;
        const std::string command = "pdftotext -layout '" + path.toStdString() + "' -";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
                text.append(buffer, n);
            }
            ::pclose(pipe);
        }
        return text;
    }
};

// The window shows the archive's trend of the method it was opened on, with the figures under
// it; the sigma choice changes the limits; a click on a point opens that run and a click beside
// every point opens none.
TEST_F(TrendsDlgTest, ShowsTheFiguresAndAClickOpensTheRun) {
    CTrendsDlg dialog(store, "Paint A release");
    EXPECT_EQ(dialog.MethodCombo()->currentText(), "Paint A release");
    EXPECT_EQ(dialog.ResultCombo()->currentText(), "eta_100");
    const Trend& shown = dialog.Chart()->Shown();
    EXPECT_EQ(shown.n, 8);
    ExpectClose(shown.sigma, kTrendMovingRange / 1.128, "sigma");
    const QString figures = dialog.Figures()->text();
    EXPECT_TRUE(figures.contains("n = 8")) << figures.toStdString();
    EXPECT_TRUE(figures.contains("mean 415.7 mPa·s")) << figures.toStdString();
    EXPECT_TRUE(figures.contains("1 outside the limits, 1 outside the control limits"))
        << figures.toStdString();

    dialog.SigmaCombo()->setCurrentIndex(1);
    ExpectClose(dialog.Chart()->Shown().sigma, kTrendSd, "sigma by sd");
    EXPECT_TRUE(dialog.Figures()->text().contains("0 outside the control limits"));

    dialog.Chart()->resize(800, 500);
    dialog.Chart()->grab();
    std::vector<qint64> opened;
    QObject::connect(&dialog, &CTrendsDlg::runOpened,
                     [&](const RunData& run) { opened.push_back(run.summary.id); });
    const std::optional<QPoint> last = dialog.Chart()->PointAt(7);
    ASSERT_TRUE(last);
    Click(dialog.Chart(), *last);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], stats.trendRuns[7]);
    Click(dialog.Chart(), QPoint(2, 2));
    EXPECT_EQ(opened.size(), 1u);

    // Another result of the method, and a window of days.
    dialog.ResultCombo()->setCurrentText("tau_5");
    EXPECT_EQ(dialog.Chart()->Shown().result, "tau_5");
    EXPECT_EQ(dialog.Chart()->Shown().n, 8);
    dialog.FromEdit()->setDate(QDate(2026, 11, 2));
    dialog.UntilEdit()->setDate(QDate(2026, 11, 6));
    dialog.ResultCombo()->setCurrentText("eta_100");
    dialog.DateCheck()->setChecked(true);
    ExpectClose(dialog.Chart()->Shown().mean, kWindowMean, "window mean");
    EXPECT_TRUE(prompts.asked.empty());
}

// An archive without methods opens the window empty, with a line that says so, not an error.
TEST_F(TrendsDlgTest, EmptyArchiveSaysThereIsNothing) {
    CArchiveStore empty;
    ASSERT_TRUE(empty.OpenLocal(dir.File("empty.sqlite")));
    CTrendsDlg dialog(empty);
    dialog.Chart()->grab();
    EXPECT_EQ(dialog.Chart()->Shown().n, 0);
    EXPECT_FALSE(dialog.Figures()->text().isEmpty());
    EXPECT_TRUE(prompts.asked.empty());
}

// One run picked in the Runs window stands for its sample under its method; several picked are
// taken as they are. The commands on one run are off while several are picked.
TEST_F(TrendsDlgTest, RunsWindowPicksTheGroup) {
    CRunsDlg runs(store);
    QTableView* view = runs.View();
    const auto rowOf = [&](qint64 id) {
        for (int r = 0; r < runs.Model().rowCount(); ++r) {
            if (runs.Model().Run(r).id == id) {
                return r;
            }
        }
        return -1;
    };
    view->selectRow(rowOf(stats.batchRun));
    std::optional<std::vector<qint64>> group = runs.ReplicateSelection();
    ASSERT_TRUE(group);
    EXPECT_EQ(*group, stats.batchRuns);

    view->selectionModel()->select(runs.Model().index(rowOf(stats.trendRuns[1]), 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    group = runs.ReplicateSelection();
    ASSERT_TRUE(group);
    EXPECT_EQ(*group, (std::vector<qint64>{stats.trendRuns[1], stats.batchRun}));
    for (const QString name : {"&Open", "&Compare", "&Delete", "&Replicates"}) {
        for (QPushButton* button : runs.findChildren<QPushButton*>()) {
            if (button->text() == name) {
                EXPECT_EQ(button->isEnabled(), name == "&Replicates") << name.toStdString();
            }
        }
    }
}

// The summary shows the archive's figures of the group and the mean curve, and its PDF carries
// the same numbers as text.
TEST_F(TrendsDlgTest, ReplicateSummaryShowsAndPrintsTheFigures) {
    QString why;
    std::optional<ReplicateSummary> summary = LoadReplicateSummary(store, stats.batchRuns, why);
    ASSERT_TRUE(summary) << why.toStdString();
    EXPECT_EQ(summary->title, "Batch 12 · Paint A release");
    ASSERT_EQ(summary->runs.size(), 4u);
    ASSERT_EQ(summary->curves.size(), 4u);
    ASSERT_FALSE(summary->meanD.empty()) << summary->meanNote;
    EXPECT_NE(summary->meanNote.find("mean of all 4 runs"), std::string::npos) << summary->meanNote;

    CReplicatesDlg dialog(*summary);
    QTableWidget* table = dialog.Table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "eta_100");
    EXPECT_EQ(table->item(0, 2)->text(), "3 of 4");
    EXPECT_EQ(table->item(0, 3)->text(), "411.2");
    EXPECT_EQ(table->item(0, 4)->text(), "5.424");
    EXPECT_EQ(table->item(0, 5)->text(), "1.32");
    EXPECT_EQ(table->item(1, 3)->text(), "0.6667");

    const QString pdf = dir.File("summary.pdf");
    prompts.saveNames.push_back(pdf);
    ASSERT_TRUE(dialog.OnReport());
    const std::string text = PdfText(pdf);
    for (const char* want :
         {"Replicate summary", "Batch 12 · Paint A release", "eta_100", "3 of 4", "411.2", "5.424",
          "1.32", "0.6667", "0.8780", "132", "mean curve", "Page 1 of"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    // A folder that cannot be written is said, and nothing is claimed written.
    prompts.saveNames.push_back(dir.File("no/such/folder/summary.pdf"));
    EXPECT_FALSE(dialog.OnReport());
    ASSERT_FALSE(prompts.asked.empty());
    EXPECT_TRUE(prompts.asked.back().text.contains("could not be written"));
}

} // namespace
