// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DataFile.h"
#include "ReportModel.h"

#include <string>

// Where a CSV export puts the run's details: in a second file beside it (NAME.details.csv, two
// columns "key,value"), or as "# key: value" lines above the header row.
enum class CsvDetails { SeparateFile, CommentLines };

// The CSV export's bytes: UTF-8, '.' decimal point, CR LF line ends, one row per point.
std::string FormatCsv(const ReportModel& report, CsvDetails details);
// The details file's bytes for the SeparateFile choice.
std::string FormatCsvDetails(const ReportModel& report);
// "run.csv" -> "run.details.csv"; any other name gets ".details.csv" appended.
std::string CsvDetailsPath(const std::string& csvPath);

// Writes the CSV (and with SeparateFile its details file), each atomically.
bool WriteCsv(const ReportModel& report, CsvDetails details, const std::string& path,
              std::string& error);

// An XLSX workbook with a "Data" sheet (the CSV's columns, numbers as numbers) and a "Details"
// sheet (label and value), written atomically.
bool WriteXlsx(const ReportModel& report, const std::string& path, std::string& error);

// One CSV field: quoted, with inner quotes doubled, when it holds a comma, quote or line end.
std::string CsvField(const std::string& text);
