// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainFrame.h"
#include "PdfReadBack.h"
#include "ReportCommands.h"
#include "RunControl.h"
#include "ScriptedPrompts.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace {

class ReportCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("config"));
        m_frame = std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>());
        m_frame->m_reportCommands->m_askChoice = [this](QWidget*, bool, ReportChoice& choice) {
            choice = m_answer;
            return true;
        };
    }

    QString PdfText(const QString& path) {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QTemporaryDir m_dir;
    ScriptedPrompts m_prompts;
    std::unique_ptr<CMainFrame> m_frame;
    ReportChoice m_answer{QStringLiteral("Gel 12"), QStringLiteral("Ann"), QString(), false,
                          CsvDetails::CommentLines};
};

// A run just recorded exports its every sample, not the thinned points the form shows and the
// data file holds: thinning would throw away what a spreadsheet analysis needs.
TEST_F(ReportCommandsTest, ExportOfARunTakesTheFullSamplesAndOpensAgain) {
    CVelkDoc& doc = *m_frame->GetDocument();
    CRunControl& run = m_frame->GetView()->Run();
    std::vector<RunSample> samples(40);
    for (int i = 0; i < 40; ++i) {
        samples[i].d = 2.5 * (i < 20 ? i : 40 - i);
        samples[i].tau = 3.0 + 0.25 * samples[i].d;
    }
    ASSERT_TRUE(run.LoadRun(samples));
    doc.m_count = 5; // thinned
    const QString csv = m_dir.filePath(QStringLiteral("run.csv"));
    m_prompts.saveNames.push_back(csv);
    ASSERT_TRUE(m_frame->m_reportCommands->OnFileExport());
    EXPECT_TRUE(m_prompts.asked.empty());

    ASSERT_TRUE(m_frame->OpenDocumentFile(csv));
    ASSERT_EQ(doc.m_count, 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(doc.m_d[i], run.Samples()[i].d);
        EXPECT_EQ(doc.m_tau[i], run.Samples()[i].tau);
    }
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("# Sample: Gel 12\r\n# Operator: Ann\r\n"))
        << text.left(200).data();
    EXPECT_TRUE(text.contains("# Head: ME-15\r\n"));
}

// Report and Print report give the same page for an opened file; Print goes to the printer the
// dialog set up (here a PDF file).
TEST_F(ReportCommandsTest, ReportAndPrintWriteTheSamePage) {
    const QString data = m_dir.filePath(QStringLiteral("run.txt"));
    {
        QFile f(data);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 12; ++i) {
            f.write(QByteArray::number(10.0 * i) + "," + QByteArray::number(5.0 + 2.0 * i) +
                    "\r\n");
        }
    }
    ASSERT_TRUE(m_frame->OpenDocumentFile(data));
    const QString pdf = m_dir.filePath(QStringLiteral("run.pdf"));
    m_prompts.saveNames.push_back(pdf);
    ASSERT_TRUE(m_frame->m_reportCommands->OnFileReport());
    EXPECT_EQ(m_prompts.saveSuggestions.back(), m_dir.filePath(QStringLiteral("run.pdf")));

    const QString printed = m_dir.filePath(QStringLiteral("printed.pdf"));
    m_frame->m_reportCommands->m_askPrinter = [&printed](QWidget*, QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        return true;
    };
    ASSERT_TRUE(m_frame->m_reportCommands->OnFilePrint());
    if (!kCanReadPdfBack) {
        EXPECT_TRUE(StartsAsPdf(pdf));
        EXPECT_TRUE(StartsAsPdf(printed));
        GTEST_SKIP() << "the two pages are read back by the native run";
    }
    for (const QString& path : {pdf, printed}) {
        const QString text = PdfText(path);
        EXPECT_TRUE(text.contains(QStringLiteral("Gel 12"))) << path.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("run.txt"))) << path.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("bingham (best)"))) << text.toStdString();
    }
}

} // namespace
