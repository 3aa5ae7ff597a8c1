// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"
#include "FileBytes.h"
#include "ImportTableDlg.h"
#include "ScratchDir.h"
#include "ScriptedPrompts.h"
#include "XlsxFixtures.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ImportTableDlgTest : public ::testing::Test {
  protected:
    ScratchDir dir{"velk-import-dlg"};
    ScriptedPrompts prompts;
    CArchiveStore store;

    void SetUp() override {
        // The profiles folder sits beside the archive, in the test's own data folder.
        ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
        ASSERT_TRUE(store.OpenLocal(QString::fromStdString((dir.Path() / "runs.sqlite").string())));
    }

    // A semicolon table with a decimal comma, a title line and the curve under a heading row.
    QString WriteTable() {
        const auto path = dir.Path() / "lab-b.csv";
        WriteBytes(path, "Lab B export;2026-11-03\n"
                         "Point;Shear rate [1/s];Shear stress [Pa];T [\xC2\xB0"
                         "C]\n"
                         "1;1,5;3,0;25,0\n"
                         "2;15;12,5;25,1\n"
                         "3;150;80,25;25,1\n");
        return QString::fromStdString(path.string());
    }
};

// The mapping typed into the form reads the table as the status line says, the run lands in
// the archive marked as imported, and the mapping saved by name comes back as a profile.
TEST_F(ImportTableDlgTest, MappingImportsTheTableAndIsSavedAsAProfile) {
    CImportTableDlg dlg(store);
    std::vector<RunData> imported;
    QObject::connect(&dlg, &CImportTableDlg::runImported,
                     [&](const RunData& run) { imported.push_back(run); });
    dlg.SetFile(WriteTable());
    EXPECT_TRUE(dlg.FileEdit()->text().endsWith("lab-b.csv"));
    dlg.SeparatorCombo()->setCurrentIndex(dlg.SeparatorCombo()->findData(";"));
    dlg.DecimalCombo()->setCurrentIndex(dlg.DecimalCombo()->findData(","));
    dlg.ColumnEdit(CImportTableDlg::kD)->setText("Shear rate [1/s]");
    EXPECT_TRUE(dlg.StatusLabel()->text().contains("tau"))
        << dlg.StatusLabel()->text().toStdString();
    dlg.ColumnEdit(CImportTableDlg::kTau)->setText("3");
    dlg.ColumnEdit(CImportTableDlg::kTemperature)->setText("4");
    EXPECT_EQ(dlg.StatusLabel()->text(), "3 readings, D from 1.5 to 150 1/s.");
    dlg.NameEdit()->setText("Lab B");
    if (const char* shot = std::getenv("VELK_SCREENSHOT")) {
        dlg.resize(dlg.sizeHint());
        dlg.show();
        EXPECT_TRUE(dlg.grab().save(QString::fromLocal8Bit(shot)));
    }
    ASSERT_TRUE(dlg.OnSaveProfile());
    ASSERT_TRUE(dlg.OnImport());
    ASSERT_EQ(imported.size(), 1u);
    const RunData& run = imported[0];
    ASSERT_EQ(run.samples.size(), 3u);
    EXPECT_EQ(run.samples[2].tau, 80.25);
    EXPECT_EQ(run.samples[1].tempC, 25.1);
    EXPECT_EQ(run.summary.info.originKind, "table");
    EXPECT_EQ(run.summary.info.originFile, "lab-b.csv");
    EXPECT_EQ(run.summary.info.originProfile, "Lab B");
    EXPECT_EQ(store.ListRuns()->size(), 1u);

    std::string error;
    const std::optional<ImportProfile> saved = LoadImportProfile("Lab B", error);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(saved->separator, ';');
    EXPECT_EQ(saved->decimal, ',');
    ASSERT_TRUE(saved->d);
    EXPECT_EQ(saved->d->header, "Shear rate [1/s]");
    ASSERT_TRUE(saved->tau);
    EXPECT_EQ(saved->tau->index, 3);

    // A second dialog offers the saved profile and fills the form from it.
    CImportTableDlg again(store);
    const int index = again.ProfileCombo()->findText("Lab B");
    ASSERT_GT(index, 0);
    again.ProfileCombo()->setCurrentIndex(index);
    EXPECT_EQ(again.ColumnEdit(CImportTableDlg::kD)->text(), "Shear rate [1/s]");
    EXPECT_EQ(again.DecimalCombo()->currentData().toString(), ",");
}

// A workbook is previewed as its sheet's rows, not as the bytes of its archive, and read by
// the mapping; a damaged one is named in the status line and cannot be imported.
TEST_F(ImportTableDlgTest, WorkbookIsPreviewedAsItsRowsAndImported) {
    const auto path = dir.Path() / "lab-c.xlsx";
    WriteLabWorkbook(path.string());
    CImportTableDlg dlg(store);
    std::vector<RunData> imported;
    QObject::connect(&dlg, &CImportTableDlg::runImported,
                     [&](const RunData& run) { imported.push_back(run); });
    dlg.SetFile(QString::fromStdString(path.string()));
    const QString preview = dlg.PreviewEdit()->toPlainText();
    EXPECT_TRUE(preview.startsWith("Sample:\tPaint A, lot 7\nMeasuring system:"))
        << preview.toStdString();
    EXPECT_TRUE(preview.contains("\nPoint\tShear rate\tShear stress\tViscosity\tTime\t"))
        << preview.toStdString();
    EXPECT_TRUE(preview.contains("\n\t15\t7.71\t514\t20\t25,02\n")) << preview.toStdString();
    dlg.SeparatorCombo()->setCurrentIndex(dlg.SeparatorCombo()->findData(";"));
    dlg.DecimalCombo()->setCurrentIndex(dlg.DecimalCombo()->findData(","));
    dlg.SkipRowsSpin()->setValue(3);
    dlg.ColumnEdit(CImportTableDlg::kD)->setText("2");
    dlg.ColumnEdit(CImportTableDlg::kTau)->setText("Shear stress");
    dlg.ColumnEdit(CImportTableDlg::kTemperature)->setText("Temperature");
    EXPECT_EQ(dlg.StatusLabel()->text(), "6 readings, D from 1.5 to 0.015 1/s.");
    dlg.NameEdit()->setText("Lab C");
    ASSERT_TRUE(dlg.OnImport());
    ASSERT_EQ(imported.size(), 1u);
    ASSERT_EQ(imported[0].samples.size(), 6u);
    EXPECT_EQ(imported[0].samples[0].tempC, 25.01);
    EXPECT_EQ(imported[0].summary.info.originFile, "lab-c.xlsx");

    const auto cut = dir.Path() / "cut.xlsx";
    const std::string bytes = ReadBytes(path);
    WriteBytes(cut, bytes.substr(0, bytes.size() / 2));
    dlg.SetFile(QString::fromStdString(cut.string()));
    EXPECT_TRUE(
        dlg.StatusLabel()->text().startsWith("cut.xlsx: the file is not a readable XLSX workbook"))
        << dlg.StatusLabel()->text().toStdString();
    EXPECT_FALSE(dlg.OnImport());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].detail.contains("cut.xlsx"))
        << prompts.asked[0].detail.toStdString();
    EXPECT_EQ(store.ListRuns()->size(), 1u);
}

// A profile without a name is not saved where no one could find it again.
TEST_F(ImportTableDlgTest, ProfileNeedsAName) {
    CImportTableDlg dlg(store);
    dlg.ColumnEdit(CImportTableDlg::kD)->setText("1");
    dlg.ColumnEdit(CImportTableDlg::kTau)->setText("2");
    EXPECT_FALSE(dlg.OnSaveProfile());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.contains("name"));
}

} // namespace
