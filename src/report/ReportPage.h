// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowCurvePlot.h"
#include "ReportModel.h"

#include <QLocale>
#include <QPageSize>

#include <optional>
#include <span>
#include <string>

class QPagedPaintDevice;

// A4, or Letter where the territory of locale uses it (the Americas' Letter countries and the
// Philippines).
QPageSize ReportPageSize(const QLocale& locale = QLocale());

// The program version the report names.
const char* ReportProgramVersion();

// Paints one page per run onto device (a PDF writer or a printer), the plot as vectors. False
// when the painter cannot start on the device.
bool PaintReport(QPagedPaintDevice& device, std::span<const ReportModel> runs);

// The report as a PDF file, written atomically: a failure leaves the target as it was.
bool WriteReportPdf(std::span<const ReportModel> runs, const std::string& path,
                    const QPageSize& pageSize, std::string& error);

// A replicate group on paper: which runs, their curves with the mean curve, and each result's
// mean, sample standard deviation (n - 1) and CV.
struct ReplicateSummary {
    std::string title;             // "Batch 12 · Paint A release"
    std::vector<std::string> runs; // a line per run
    struct Row {
        std::string name, unit;
        int runs = 0, n = 0;
        std::optional<double> mean, sd, cvPercent;
    };
    std::vector<Row> rows;
    // The runs' curves (up to kFlowMaxOverlays) and the mean curve of all of them.
    std::vector<FlowCurveOverlay> curves;
    std::vector<double> meanD, meanTau;
    std::string meanNote; // why there is no mean curve, or how it was made
    UnitChoice units;
};

// Paints the summary's page(s) onto device. False when the painter cannot start.
bool PaintReplicateSummary(QPagedPaintDevice& device, const ReplicateSummary& summary);
bool WriteReplicateSummaryPdf(const ReplicateSummary& summary, const std::string& path,
                              const QPageSize& pageSize, std::string& error);
