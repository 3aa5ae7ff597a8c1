// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReportModel.h"

#include <QLocale>
#include <QPageSize>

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
