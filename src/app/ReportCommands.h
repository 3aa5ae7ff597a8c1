// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchivedReport.h"
#include "Export.h"
#include "ReportModel.h"
#include "RunArchiver.h"

#include <QString>

#include <functional>

class CVelkView;
class QPrinter;
class QWidget;

// What the operator chose in the report and export dialog.
struct ReportChoice {
    QString sample, operatorName, notes;
    bool xlsx = false;                                // export only: XLSX, else CSV
    CsvDetails csvDetails = CsvDetails::SeparateFile; // export only
};

// The run at hand as a report: the full-resolution samples of the run just recorded, with the
// form's settings, its end and warnings; a run opened from the archive as the archive has it; or
// the opened file's points. The operator's choice names sample, operator and notes.
ReportModel CurrentRunReport(CVelkView& view, const ReportChoice& choice,
                             const std::optional<RunAtHand>& atHand = std::nullopt);

// File > Report..., File > Print report... and File > Export data...: the dialogs and the
// writing, kept out of the frame. The two seams let tests answer the dialogs.
class CReportCommands {
  public:
    CReportCommands(QWidget* parent, CVelkView& view) : m_parent(parent), m_view(view) {}

    bool OnFileReport();
    bool OnFilePrint();
    bool OnFileExport();
    // The line that heads a printed plot: the run's sample, its run id or file, and its date.
    QString PlotCaption() const;

    // The details dialog; export adds the format and the CSV details choice. False on Cancel.
    std::function<bool(QWidget*, bool exportData, ReportChoice&)> m_askChoice;
    // The print dialog over printer; false on Cancel.
    std::function<bool(QWidget*, QPrinter&)> m_askPrinter;
    // The archive's account of the run the form holds (its sample details, or the whole run
    // opened from the Runs window); unset or nullopt without one.
    std::function<std::optional<RunAtHand>()> m_runAtHand;
    // Told when the operator corrected the run's details in the dialog.
    std::function<void(const SampleDetails&)> m_runDetailsEdited;
    // For a run the archive holds: puts its uid, fingerprint and signatures on the page, and
    // logs each report or export of it (action, file written) in its audit trail.
    std::function<void(ReportModel&)> m_addRunRecords;
    std::function<void(const char* action, const QString& path)> m_issued;

    // The last answers, offered again next time.
    ReportChoice m_choice;

  private:
    bool Ask(bool exportData);
    // The run's own details when the form holds a run; nullopt for a file.
    std::optional<RunAtHand> AtHand() const;
    QString SuggestedName(const char* suffix) const;

    QWidget* m_parent;
    CVelkView& m_view;
};
