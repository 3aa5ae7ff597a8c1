// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportCommands.h"

#include "AnalysisPanel.h"
#include "AnalysisWorker.h"
#include "AuditChain.h"
#include "Prompts.h"
#include "ReportPage.h"
#include "RunControl.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

std::string Utf8(const QString& text) {
    return text.toStdString();
}

// The form's points are a run's (not a file's): its samples are all in run control.
bool HoldsRun(CVelkView& view) {
    return !view.GetDocument()->m_pointsFromFile && view.Run().SampleCount() > 0;
}

bool AskChoiceDialog(QWidget* parent, bool exportData, ReportChoice& choice) {
    QDialog dialog(parent);
    dialog.setWindowTitle(exportData ? QStringLiteral("Export data") : QStringLiteral("Report"));
    auto* form = new QFormLayout;
    auto* sample = new QLineEdit(choice.sample);
    auto* who = new QLineEdit(choice.operatorName);
    auto* notes = new QPlainTextEdit(choice.notes);
    notes->setTabChangesFocus(true);
    notes->setFixedHeight(notes->fontMetrics().lineSpacing() * 4 + 12);
    form->addRow(QStringLiteral("&Sample:"), sample);
    form->addRow(QStringLiteral("&Operator:"), who);
    form->addRow(QStringLiteral("&Notes:"), notes);
    QRadioButton* csv = nullptr;
    QRadioButton* xlsx = nullptr;
    QCheckBox* comments = nullptr;
    if (exportData) {
        csv = new QRadioButton(QStringLiteral("&CSV (UTF-8, '.' decimal point)"));
        xlsx = new QRadioButton(QStringLiteral("&XLSX workbook (Data and Details sheets)"));
        (choice.xlsx ? xlsx : csv)->setChecked(true);
        comments = new QCheckBox(QStringLiteral("CSV: details as &# lines above the header "
                                                "(else in NAME.details.csv)"));
        comments->setChecked(choice.csvDetails == CsvDetails::CommentLines);
        QObject::connect(csv, &QRadioButton::toggled, comments, &QWidget::setEnabled);
        comments->setEnabled(csv->isChecked());
        form->addRow(QStringLiteral("Format:"), csv);
        form->addRow(QString(), xlsx);
        form->addRow(QString(), comments);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    dialog.resize(460, dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    choice.sample = sample->text();
    choice.operatorName = who->text();
    choice.notes = notes->toPlainText();
    if (exportData) {
        choice.xlsx = xlsx->isChecked();
        choice.csvDetails =
            comments->isChecked() ? CsvDetails::CommentLines : CsvDetails::SeparateFile;
    }
    return true;
}

bool AskPrinterDialog(QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Print report"));
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

ReportModel CurrentRunReport(CVelkView& view, const ReportChoice& choice,
                             const std::optional<RunAtHand>& atHand) {
    const bool archived = HoldsRun(view) && atHand && atHand->archived;
    ReportModel report = archived ? *atHand->archived : ReportModel{};
    report.sample = Utf8(choice.sample);
    report.operatorName = Utf8(choice.operatorName);
    report.notes = Utf8(choice.notes);
    // The page shows what the panel shows: its selection, fit objective and range, and units.
    report.units = view.ShownUnits();
    if (const CAnalysisPanel* panel = view.AnalysisPanel()) {
        report.request = panel->Request();
        report.chosenModel = panel->SelectedModel();
        // The results and verdict the panel shows (the archive's, for a run just taken); a
        // preview of a run still going is no verdict to print.
        if (panel->MethodAtHand() && panel->Results() && !panel->ResultsAreLive()) {
            report.method = MethodBlockOf(panel->MethodAtHand()->method, *panel->Results());
        }
    }
    if (archived) {
        return report;
    }
    report.programVersion = ReportProgramVersion();
    const CVelkDoc& doc = *view.GetDocument();
    const CRunControl& run = view.Run();
    if (HoldsRun(view)) {
        // The run is at hand: its every sample, not the thinned points.
        for (const RunSample& s : run.Samples()) {
            report.d.push_back(s.d);
            report.tau.push_back(s.tau);
            report.flags.push_back(s.flags & kOutOfRangeBits);
            report.t.push_back(static_cast<double>(s.tMs) / 1000.0);
            report.tempC.push_back(s.tempC);
        }
        report.settings = view.m_settings;
        // The set-point the run was judged against, not one typed since.
        const RunTemperature& temp = run.RunningTemperature();
        report.settings->m_tempSetC = temp.setC;
        report.settings->m_tempTolK = temp.tolK;
        report.temperature = TemperatureLine(temp);
        if (run.IsMeasuring()) {
            report.endReason = "the run was still going when the report was made";
        } else {
            report.endReason = RunEndSummary(run.LastRun());
            report.warnings = RunWarnings(run.LastRun());
        }
        const std::int64_t sinceStart = run.NowMs() - run.StartClock();
        report.dateTime = Utf8(QDateTime::currentDateTime()
                                   .addMSecs(-static_cast<qint64>(sinceStart))
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        if (!doc.GetPathName().empty()) {
            report.source = doc.GetTitle();
        }
    } else {
        const int n = std::clamp(doc.m_count, 0, kCapacity);
        report.d.assign(doc.m_d, doc.m_d + n);
        report.tau.assign(doc.m_tau, doc.m_tau + n);
        report.flags.assign(doc.m_flags, doc.m_flags + n);
        report.source = doc.GetTitle();
        const QFileInfo file(QFile::decodeName(doc.GetPathName().c_str()));
        if (!doc.GetPathName().empty() && file.exists()) {
            report.dateTime =
                Utf8(file.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"))) +
                " (file saved)";
        }
    }
    return report;
}

QString CReportCommands::PlotCaption() const {
    const std::optional<RunAtHand> atHand = AtHand();
    ReportChoice choice = m_choice;
    if (atHand) {
        choice.sample = QString::fromStdString(atHand->sample);
    }
    return QString::fromStdString(PlotCaptionOf(CurrentRunReport(m_view, choice, atHand)));
}

std::optional<RunAtHand> CReportCommands::AtHand() const {
    if (!m_runAtHand || !HoldsRun(m_view)) {
        return std::nullopt;
    }
    return m_runAtHand();
}

bool CReportCommands::Ask(bool exportData) {
    // The run's own details are offered, never those of an earlier run or report: a data file
    // has none but the operator.
    const std::optional<RunAtHand> run = AtHand();
    if (run) {
        m_choice.sample = QString::fromStdString(run->sample);
        m_choice.operatorName = QString::fromStdString(run->operatorName);
        m_choice.notes = QString::fromStdString(run->notes);
    } else {
        m_choice.sample.clear();
        m_choice.notes.clear();
    }
    const auto& ask = m_askChoice ? m_askChoice : AskChoiceDialog;
    if (!ask(m_parent, exportData, m_choice)) {
        return false;
    }
    // The details are the run's: corrected here, they are corrected in the run itself.
    const SampleDetails edited{m_choice.sample.trimmed(), m_choice.operatorName.trimmed(),
                               m_choice.notes};
    if (run && m_runDetailsEdited &&
        (edited.sample.toStdString() != run->sample ||
         edited.operatorName.toStdString() != run->operatorName ||
         edited.notes.toStdString() != run->notes)) {
        m_runDetailsEdited(edited);
    }
    return true;
}

QString CReportCommands::SuggestedName(const char* suffix) const {
    const std::string& path = m_view.GetDocument()->GetPathName();
    QString base = path.empty() ? QStringLiteral("Untitled") : QFile::decodeName(path.c_str());
    const QFileInfo info(base);
    if (!path.empty()) {
        base = info.path() + QLatin1Char('/') + info.completeBaseName();
    }
    return base + QString::fromLatin1(suffix);
}

bool CReportCommands::OnFileReport() {
    if (!Ask(false)) {
        return false;
    }
    const QString path = Prompts().GetSaveFileName(m_parent, SuggestedName(".pdf"));
    if (path.isEmpty()) {
        return false;
    }
    ReportModel runs[] = {CurrentRunReport(m_view, m_choice, AtHand())};
    if (m_addRunRecords) {
        m_addRunRecords(runs[0]);
    }
    std::string error;
    if (!WriteReportPdf(runs, QFile::encodeName(path).toStdString(), ReportPageSize(), error)) {
        VelkMessageBox(m_parent, QString::fromStdString(error), MsgButtons::Ok, MsgIcon::Error);
        return false;
    }
    if (m_issued) {
        m_issued(audit::kReportIssued, path);
    }
    return true;
}

bool CReportCommands::OnFilePrint() {
    if (!Ask(false)) {
        return false;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(ReportPageSize());
    printer.setFullPage(true);
    const auto& ask = m_askPrinter ? m_askPrinter : AskPrinterDialog;
    if (!ask(m_parent, printer)) {
        return false;
    }
    ReportModel runs[] = {CurrentRunReport(m_view, m_choice, AtHand())};
    if (m_addRunRecords) {
        m_addRunRecords(runs[0]);
    }
    if (!PaintReport(printer, runs)) {
        VelkMessageBox(m_parent, QStringLiteral("The report cannot be printed."), MsgButtons::Ok,
                       MsgIcon::Error);
        return false;
    }
    return true;
}

bool CReportCommands::OnFileExport() {
    if (!Ask(true)) {
        return false;
    }
    const QString path =
        Prompts().GetSaveFileName(m_parent, SuggestedName(m_choice.xlsx ? ".xlsx" : ".csv"));
    if (path.isEmpty()) {
        return false;
    }
    const ReportModel report = CurrentRunReport(m_view, m_choice, AtHand());
    const std::string local = QFile::encodeName(path).toStdString();
    std::string error;
    const bool ok = m_choice.xlsx ? WriteXlsx(report, local, error)
                                  : WriteCsv(report, m_choice.csvDetails, local, error);
    if (!ok) {
        VelkMessageBox(m_parent, QString::fromStdString(error), MsgButtons::Ok, MsgIcon::Error);
    } else if (m_issued) {
        m_issued(audit::kExported, path);
    }
    return ok;
}
